#pragma once
// Start-up of the phone remote: the HTTP server, then LAN discovery with its status.
#include "platform/services.hpp"
#include "remote/commands.hpp"
#include "remote/discovery.hpp"
#include "remote/http_server.hpp"

#include <memory>

namespace lumivane::platform {
class EventSink;
}

namespace lumivane::remote {

// The phone remote's running parts. Each owns its thread; when this goes, discovery
// stops first, then the server, and both threads are joined.
struct RemoteServices {
    std::unique_ptr<Server> server;       // null when it could not start
    std::unique_ptr<Discovery> discovery; // null when the server is not running
};

// Starts the server on 0.0.0.0:49369 (or any free port) over `state`, stores its status
// in state.REMOTE_SERVER whatever the outcome, and starts discovery when it runs. Never
// throws; failures land in the status. The sink and the state must outlive the returned
// services: phone commands are emitted through the sink from the server thread.
RemoteServices start_services(platform::EventSink& events, RemoteProcessState& state);
// The same, with the platform services the server drives the presentation program
// through when a phone command cannot reach the frontend (they must outlive the returned
// services and accept calls from the server thread).
RemoteServices start_services(platform::EventSink& events, RemoteProcessState& state,
                              const platform::Services& services);

// The deck conversion (pdftoppm) and the direct slide navigation the server uses.
DeckConverter default_deck_converter();
SlideNavigator default_slide_navigator(const platform::Services& services);

// Starts discovery for a status (only when it runs and has a URL); never throws. Null
// when it does not run.
std::unique_ptr<Discovery> start_discovery(const RemoteServerStatus& status);

// LUMIVANE_REMOTE_LOOPBACK set (and not "0"): the server listens on 127.0.0.1 only, the
// phone URL names 127.0.0.1, and discovery binds, announces and answers on 127.0.0.1
// without joining the multicast group. Used by tests that start the whole app, so that
// nothing leaves the machine.
bool loopback_only();

} // namespace lumivane::remote
