#pragma once
// Start-up of the phone remote: the HTTP server, then LAN discovery with its status.
#include "remote/http_server.hpp"

namespace lumivane::platform {
class EventSink;
}

namespace lumivane::remote {

// Starts the server on 0.0.0.0:49369 (or any free port), stores its status in
// REMOTE_SERVER whatever the outcome, and starts discovery when it runs. Never throws;
// failures land in the status. The sink must live as long as the process: phone
// commands are emitted through it from the server thread.
void start_services(platform::EventSink& events);

// The deck conversion and the direct slide navigation the server uses.
DeckConverter default_deck_converter();
SlideNavigator default_slide_navigator();

// Starts discovery for a status (only when it runs and has a URL); never throws.
void start_discovery(const RemoteServerStatus& status);

} // namespace lumivane::remote
