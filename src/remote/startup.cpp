#include "remote/startup.hpp"

#include "presenting/deck.hpp"
#include "remote/discovery.hpp"

namespace lumivane::remote {

DeckConverter default_deck_converter() {
    return [](std::string_view pdf) { return presenting::render_pdf_slides(pdf); };
}

SlideNavigator default_slide_navigator() {
    // The presenting subsystem's direct slide navigation plugs in here.
    return nullptr;
}

void start_discovery(const RemoteServerStatus& status) {
    if (!status.running || status.url.empty()) return;
    try {
        // The thread runs until the process ends.
        start_discovery_thread(status.url).release();
    } catch (...) {
    }
}

void start_services(platform::EventSink& events) {
    RemoteServerStatus status;
    try {
        ServerContext ctx;
        ctx.state = &remote_state();
        ctx.status = &remote_server_cell();
        ctx.events = &events;
        ctx.convert = default_deck_converter();
        ctx.navigate = default_slide_navigator();
        StartResult started = start_server(std::move(ctx));
        status = started.status;
        started.server.release(); // serves for the life of the process
    } catch (const std::exception& e) {
        status = RemoteServerStatus{};
        status.message = std::string("Could not start phone remote server: ") + e.what();
    }
    remote_server_cell().set(status);
    start_discovery(status);
}

} // namespace lumivane::remote
