/*
 * Registers the tour's global keyboard shortcuts, each of which emits a named event to the main
 * window. A JSON object supplies the marker, previous and next accelerators, and four recording
 * and presentation shortcuts are fixed. TourShortcutState remembers what was registered, so each
 * registration first releases the previous set and then replaces it.
 */
#include "tour/shortcuts.hpp"

#include "core/text.hpp"
#include "platform/accelerator.hpp"

namespace lumivane::tour {

using text::trim;

Result<TourShortcutConfig> tour_shortcut_config_from_json(const json& value) {
    if (!value.is_object())
        return fail("Shortcuts must be an object with marker, previous and next.");
    TourShortcutConfig c;
    // All three keys must be present as strings; the first missing or non-text key fails the whole
    // config.
    for (auto [key, field] : {std::pair{"marker", &c.marker}, std::pair{"previous", &c.previous},
                              std::pair{"next", &c.next}}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            return fail(std::string("Shortcut \"") + key + "\" is missing or not text.");
        *field = it->get<std::string>();
    }
    return c;
}

std::vector<std::pair<std::string, std::string>> tour_shortcut_pairs(const TourShortcutConfig& c) {
    // The configured accelerators are trimmed, and the record, stop-recording, start-presentation
    // and end-presentation shortcuts are fixed.
    return {
        {trim(c.marker), "tour-marker-shortcut"},
        {trim(c.previous), "tour-prev-shortcut"},
        {trim(c.next), "tour-next-shortcut"},
        {"CommandOrControl+R", "tour-record-shortcut"},
        {"CommandOrControl+S", "tour-stop-recording-shortcut"},
        {"CommandOrControl+P", "tour-start-presentation-shortcut"},
        {"CommandOrControl+E", "tour-end-presentation-shortcut"},
    };
}

// Splits on '+' and returns true as soon as any trimmed token is a modifier; a single token such
// as "F5" is checked once and the loop stops, and a trailing '+' yields a final empty token that
// is checked too.
bool accelerator_has_modifier(const std::string& accelerator) {
    std::size_t start = 0;
    while (start <= accelerator.size()) {
        auto plus = accelerator.find('+', start);
        auto token = accelerator.substr(start, plus == std::string::npos ? plus : plus - start);
        if (platform::is_modifier_token(trim(token)))
            return true;
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    return false;
}

std::vector<std::string> TourShortcutState::take() {
    // Empties the list while returning it, so each remembered accelerator is handed out once.
    std::lock_guard lock(mutex_);
    return std::exchange(registered_, {});
}

void TourShortcutState::store(std::vector<std::string> accelerators) {
    std::lock_guard lock(mutex_);
    registered_ = std::move(accelerators);
}

std::vector<std::string> TourShortcutState::current() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

Status register_tour_shortcuts(platform::WindowHost& windows, platform::EventSink& events,
                               TourShortcutState& state, const TourShortcutConfig& shortcuts) {
    // Earlier shortcuts are released first, with failures ignored, and the state stays empty until
    // the new set is stored.
    for (const auto& accelerator : state.take())
        (void)windows.unregister_shortcut(accelerator);
    std::vector<std::string> registered;
    for (const auto& [accelerator, event] : tour_shortcut_pairs(shortcuts)) {
        // Empty accelerators, and those without a modifier, are skipped silently rather than
        // failing the call.
        if (accelerator.empty() || !accelerator_has_modifier(accelerator))
            continue;
        auto r = windows.register_shortcut(
            accelerator, [&events, name = event] { events.emit_to("main", name); });
        if (!r) {
            // The ones taken before the failure stay registered; they are remembered so
            // that the next call releases them.
            state.store(std::move(registered));
            return fail("Could not register " + accelerator + ": " + r.error());
        }
        registered.push_back(accelerator);
    }
    state.store(std::move(registered));
    return {};
}

void register_shortcut_commands(cmd::Table& table, TourShortcutState& state) {
    table.add({"register_tour_shortcuts",
               cmd::Mode::Main,
               {{"shortcuts", cmd::Type::Json}},
               [&state](const cmd::Args& a, cmd::Context& ctx) -> Result<json> {
                   // Registration needs both the window host and the event sink, because each
                   // shortcut's handler emits through the sink.
                   if (!ctx.services.windows || !ctx.services.events)
                       return fail("Tour shortcuts need the desktop app.");
                   auto config = TRY(tour_shortcut_config_from_json(a.value("shortcuts")));
                   TRY(register_tour_shortcuts(*ctx.services.windows, *ctx.services.events, state,
                                               config));
                   return json(nullptr);
               }});
}

} // namespace lumivane::tour
