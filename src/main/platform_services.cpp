#include "main/platform_services.hpp"

namespace lumivane::app {

// Each service this build provides is owned here.
struct PlatformServices::Owned {};

PlatformServices::PlatformServices(platform::WindowHost* windows, platform::EventSink* events)
    : owned_(std::make_unique<Owned>()) {
    services_.windows = windows;
    services_.events = events;
}

PlatformServices::~PlatformServices() = default;

} // namespace lumivane::app
