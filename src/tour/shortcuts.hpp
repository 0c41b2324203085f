#pragma once
// System-wide shortcuts of the product tour: marker, previous and next cue (set by the
// user), record, stop, and starting and ending the tour stage. Each press becomes a
// named event for the main window.
#include "commands/command.hpp"
#include "platform/event_sink.hpp"
#include "platform/window_host.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::tour {

struct TourShortcutConfig {
    std::string marker;
    std::string previous;
    std::string next;
};

// Reads {marker, previous, next}; every field is required.
Result<TourShortcutConfig> tour_shortcut_config_from_json(const json& value);

// The seven (accelerator, event) pairs in registration order, user accelerators trimmed.
std::vector<std::pair<std::string, std::string>> tour_shortcut_pairs(const TourShortcutConfig& c);

// True when some "+"-separated token of the accelerator is a modifier word.
bool accelerator_has_modifier(const std::string& accelerator);

// TOUR_SHORTCUTS: the accelerators registered by the last call (one per command table,
// see TourState).
class TourShortcutState {
  public:
    std::vector<std::string> take();
    void store(std::vector<std::string> accelerators);
    std::vector<std::string> current() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> registered_;
};

// Replaces the registered set: unregisters the previous one, then registers the pairs
// that carry a modifier, in order, stopping at the first failure.
Status register_tour_shortcuts(platform::WindowHost& windows, platform::EventSink& events,
                               TourShortcutState& state, const TourShortcutConfig& shortcuts);

void register_shortcut_commands(cmd::Table& table, TourShortcutState& state);

} // namespace lumivane::tour
