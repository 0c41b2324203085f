#pragma once
// The phone server's routes: which path answers what, given the state it shows, the deck
// converter and the presentation driver. Open discovery routes first, then every route
// that needs the token.
#include "core/result.hpp"
#include "remote/deck_import.hpp"
#include "remote/http_request.hpp"
#include "remote/prompt_state.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumivane::platform {
class EventSink;
}

namespace lumivane::remote {

// Drives the presentation program directly: command "NEXT"/"PREV", target application.
using SlideNavigator = std::function<Status(const std::string& command, const std::string& target)>;

// What the request handler reaches.
struct ServerContext {
    RemoteState* state = nullptr;
    const StatusCell* status = nullptr;
    platform::EventSink* events = nullptr;
    DeckConverter convert;
    SlideNavigator navigate;
    // Keeps each complete deck for the next start (may be empty).
    DeckKeeper keep_deck;
    // Runs uploads off the server thread (start_server makes one); without it an upload
    // is converted while the request waits.
    std::shared_ptr<DeckImports> imports;
};

// Answers one complete request (head text and body bytes).
Response handle_request(const ServerContext& ctx, std::string_view head, std::string_view body);

// Whether a request's body is read at all: only an upload that carries the token needs
// its body; every other request is answered from its head, its body left unread.
bool body_wanted(const ServerContext& ctx, std::string_view head);

} // namespace lumivane::remote
