/*
 * Starts the phone remote at launch: it restores the kept phone link (port and token) and the kept
 * deck from state.kept_dir, then starts the HTTP server. The server gets a context wired to the
 * prompt state, the REMOTE_SERVER status cell, the event sink, a PDF deck converter and a direct
 * slide navigator. Whatever the server's outcome, its status goes into REMOTE_SERVER before
 * anything else reads it. A changed port or token is saved back, and discovery then starts from
 * that status. When loopback_only() holds, both the server and discovery are narrowed to
 * 127.0.0.1.
 */
#include "remote/startup.hpp"

#include "presenting/deck.hpp"
#include "presenting/navigation.hpp"
#include "remote/deck_store.hpp"
#include "remote/discovery.hpp"
#include "remote/phone_link.hpp"

#include <cstdlib>
#include <cstring>

namespace lumivane::remote {

DeckConverter default_deck_converter() {
    // The page-count and per-slide callbacks are taken from the caller's progress, so conversion
    // reports through them while it renders in the background.
    return [](std::string_view pdf, const DeckProgress& progress) {
        presenting::DeckRenderOptions options;
        options.background = true;
        options.on_page_count = progress.page_count;
        options.on_slide = progress.slide;
        return presenting::render_pdf_slides(pdf, options);
    };
}

SlideNavigator default_slide_navigator(const platform::Services& services) {
    // The services are captured by value, so the navigator keeps its own copy for calls made later
    // from the server thread.
    return [services](const std::string& command, const std::string& target) {
        return presenting::execute_macos_slide_navigation(services, command, target);
    };
}

bool loopback_only() {
    const char* value = std::getenv("LUMIVANE_REMOTE_LOOPBACK");
    // Unset, empty and exactly "0" all mean off; any other text, for example "1" or "00", turns
    // loopback mode on.
    return value && *value && std::strcmp(value, "0") != 0;
}

namespace {

std::unique_ptr<Discovery> start_discovery_with(const RemoteServerStatus& status,
                                                const DiscoveryOptions& options) {
    // With no running server or no URL there is nothing to announce. Any exception from the
    // discovery thread's start also becomes null, so the caller simply runs without discovery.
    if (!status.running || status.url.empty())
        return nullptr;
    try {
        return start_discovery_thread(status.url, options);
    } catch (...) {
        return nullptr;
    }
}

// Without a cell, current_url stays unset. With one, discovery can ask the cell for the URL each
// time it calls the function, and gets an empty string while the cell holds no status. The lambda
// keeps the raw pointer, so the cell must outlive discovery.
DiscoveryOptions discovery_options(const StatusCell* cell = nullptr) {
    DiscoveryOptions options;
    if (cell)
        options.current_url = [cell] {
            const RemoteServerStatus* status = cell->get();
            return status ? status->url : std::string();
        };
    if (loopback_only()) {
        // The SSDP group on the loopback interface only: standard SSDP clients on this
        // machine (searching on "lo") find the app, and nothing leaves the machine.
        options.multicast_interface = "127.0.0.1";
        options.loopback_senders_only = true;
    }
    return options;
}

} // namespace

std::unique_ptr<Discovery> start_discovery(const RemoteServerStatus& status) {
    return start_discovery_with(status, discovery_options());
}

RemoteServices start_services(platform::EventSink& events, RemoteProcessState& state) {
    platform::Services services;
    services.events = &events;
    return start_services(events, state, services);
}

RemoteServices start_services(platform::EventSink& events, RemoteProcessState& state,
                              const platform::Services& services) {
    RemoteServices running;
    RemoteServerStatus status;
    // Stays default-constructed when there is no kept folder, and its port and token are still
    // passed to the server options below.
    PhoneLink kept;
    if (!state.kept_dir.empty()) {
        kept = load_phone_link(state.kept_dir);
        // The kept deck is put into the prompt state before the server starts, so the server never
        // sees the state without it.
        if (auto deck = load_kept_deck(state.kept_dir))
            state.REMOTE_PROMPT_STATE.replace_deck(std::move(deck->file_name),
                                                   std::move(deck->slides));
    }
    try {
        ServerContext ctx;
        ctx.state = &state.REMOTE_PROMPT_STATE;
        ctx.status = &state.REMOTE_SERVER;
        ctx.events = &events;
        ctx.convert = default_deck_converter();
        ctx.navigate = default_slide_navigator(services);
        // Decks are only kept when there is a folder to keep them in. A failed save only logs, so
        // an upload still succeeds.
        if (!state.kept_dir.empty())
            ctx.keep_deck = [dir = state.kept_dir](const std::string& name,
                                                   const std::vector<std::string>& slides) {
                if (auto saved = save_kept_deck(dir, name, slides); !saved)
                    settings::log_to_stderr(
                        name + " will not be there at the next start: " + saved.error());
            };
        ServerOptions options;
        options.kept_port = kept.port;
        options.kept_token = kept.token;
        if (loopback_only()) {
            options.host = "127.0.0.1";
            options.lan_address = [] { return std::string("127.0.0.1"); };
        }
        StartResult started = start_server(std::move(ctx), options);
        status = started.status;
        running.server = std::move(started.server);
    } catch (const std::exception& e) {
        // Resets to a default status, so nothing partial from the failed start survives; only the
        // message is set, and running.server stays null.
        status = RemoteServerStatus{};
        status.message = std::string("Could not start phone remote server: ") + e.what();
    }
    state.REMOTE_SERVER.set(status);
    // Writes the link only when the server runs and its port or token differs from the kept one.
    // For example, kept port 49369 with the server on 49400 gets saved, so the next start is
    // offered 49400.
    if (status.running && !state.kept_dir.empty() &&
        (status.port != kept.port || status.token != kept.token))
        if (auto saved = save_phone_link(state.kept_dir, {status.port, status.token}); !saved)
            settings::log_to_stderr("The phone link will change at the next start: " +
                                    saved.error());
    // Passing REMOTE_SERVER, which now holds the status, lets discovery read the URL from the cell
    // rather than only from this copy.
    running.discovery = start_discovery_with(status, discovery_options(&state.REMOTE_SERVER));
    return running;
}

} // namespace lumivane::remote
