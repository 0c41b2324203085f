#include "remote/startup.hpp"

namespace lumivane::remote {

void start_services(platform::EventSink& events) {}

} // namespace lumivane::remote
