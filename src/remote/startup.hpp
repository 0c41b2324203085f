#pragma once
#include "platform/event_sink.hpp"

namespace lumivane::remote {

// Starts the phone-remote server (its status is kept in REMOTE_SERVER) and LAN
// discovery with that status. Never fails: problems are reported in the status.
void start_services(platform::EventSink& events);

} // namespace lumivane::remote
