/*
 * Tests the tour's system-wide shortcuts. accelerator_has_modifier decides which user cues may be
 * registered. register_tour_shortcuts registers, in a fixed order, the marker cue, four fixed
 * CommandOrControl shortcuts and then the previous and next cues. It records each success in a
 * TourShortcutState, so the next call first releases those shortcuts. It stops at the first one
 * the host refuses. Each press emits its own event addressed to the main window.
 */
#include "support/call_command.hpp"
#include "support/fake_window_host.hpp"
#include "tour/shortcuts.hpp"

#include <gtest/gtest.h>

using namespace lumivane;
using tour::TourShortcutConfig;

namespace {

// Records each emit as a (target, event) pair, using "*" when no target is given; the payload is
// ignored.
struct RecordingSink : platform::EventSink {
    std::vector<std::pair<std::string, std::string>> sent; // (target, event)
    void emit(const std::string& event, const json&,
              const std::optional<std::string>& target) override {
        sent.emplace_back(target.value_or("*"), event);
    }
};

// Pulls the accelerators out of the host's call log; the substr offset 18 is the length of the
// "register_shortcut:" prefix.
std::vector<std::string> registrations(const test::FakeWindowHost& host) {
    std::vector<std::string> out;
    for (const auto& call : host.calls)
        if (call.starts_with("register_shortcut:"))
            out.push_back(call.substr(18));
    return out;
}

// Holds the marker, previous and next cues in that order; Left and Right have no modifier, so they
// are never registered.
const TourShortcutConfig kDefaults{"CommandOrControl+Z", "Left", "Right"};

} // namespace

TEST(TourShortcuts, OnlyAcceleratorsWithAModifierAreSystemWide) {
    // A modifier counts only as a whole token before a '+', in any case and with spaces around it
    // ignored. So "Shiftless+Q" is false, while " alt + k " and "option+X" are true.
    const std::pair<const char*, bool> cases[] = {
        {"z", false},
        {"Left", false},
        {"", false},
        {"Shift+Left", true},
        {" alt + k ", true},
        {"option+X", true},
        {"CMD+1", true},
        {"commandorcontrol+Z", true},
        {"Control+Space", true},
        {"Shiftless+Q", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(tour::accelerator_has_modifier(text), expected) << text;
}

TEST(TourShortcuts, RegistersInOrderAndEachPressSendsItsEventToTheMainWindow) {
    test::FakeWindowHost host;
    RecordingSink sink;
    tour::TourShortcutState state;
    ASSERT_TRUE(tour::register_tour_shortcuts(host, sink, state, kDefaults));
    // The marker comes first, then R, S, P and E; the default Left and Right are missing because
    // they lack a modifier.
    const std::vector<std::string> expected = {"CommandOrControl+Z", "CommandOrControl+R",
                                               "CommandOrControl+S", "CommandOrControl+P",
                                               "CommandOrControl+E"};
    EXPECT_EQ(registrations(host), expected);
    EXPECT_EQ(state.current(), expected);

    const std::pair<const char*, const char*> presses[] = {
        {"CommandOrControl+Z", "tour-marker-shortcut"},
        {"CommandOrControl+R", "tour-record-shortcut"},
        {"CommandOrControl+S", "tour-stop-recording-shortcut"},
        {"CommandOrControl+P", "tour-start-presentation-shortcut"},
        {"CommandOrControl+E", "tour-end-presentation-shortcut"},
    };
    for (const auto& [accelerator, event] : presses) {
        sink.sent.clear();
        // Calling the handler the host stored for this accelerator acts as a key press.
        host.shortcuts.at(accelerator)();
        ASSERT_EQ(sink.sent.size(), 1u) << accelerator;
        EXPECT_EQ(sink.sent[0], (std::pair<std::string, std::string>{"main", event}));
    }

    // User cues with modifiers are registered too, trimmed, and send their own events.
    host.calls.clear();
    // These user cues all have modifiers, so previous and next are registered this time, and the
    // marker is trimmed to "Alt+K" before registering.
    ASSERT_TRUE(tour::register_tour_shortcuts(host, sink, state,
                                              {"  Alt+K ", "Shift+Left", "Shift+Right"}));
    EXPECT_EQ(registrations(host).front(), "Alt+K");
    EXPECT_EQ(host.shortcuts.count("CommandOrControl+Z"), 0u) << "the old marker was released";
    sink.sent.clear();
    host.shortcuts.at("Shift+Left")();
    host.shortcuts.at("Shift+Right")();
    EXPECT_EQ(sink.sent[0].second, "tour-prev-shortcut");
    EXPECT_EQ(sink.sent[1].second, "tour-next-shortcut");
}

TEST(TourShortcuts, AHeldShortcutStopsTheRegistrationNamingIt) {
    test::FakeWindowHost host;
    // The host refuses CommandOrControl+S, the third registration in order.
    host.held_shortcuts = {"CommandOrControl+S"};
    RecordingSink sink;
    tour::TourShortcutState state;
    auto r = tour::register_tour_shortcuts(host, sink, state, kDefaults);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not register CommandOrControl+S: another program holds "
                         "CommandOrControl+S");
    // Nothing after the failure was attempted.
    EXPECT_EQ(registrations(host),
              (std::vector<std::string>{"CommandOrControl+Z", "CommandOrControl+R",
                                        "CommandOrControl+S"}));
    // What did register is remembered, so the next call releases it.
    host.held_shortcuts.clear();
    host.calls.clear();
    // The state kept Z and R from the failed call, so the retry unregisters them first, in the
    // order they were registered.
    ASSERT_TRUE(tour::register_tour_shortcuts(host, sink, state, kDefaults));
    EXPECT_EQ(host.calls.front(), "unregister_shortcut:CommandOrControl+Z");
    EXPECT_EQ(host.calls.at(1), "unregister_shortcut:CommandOrControl+R");
}

TEST(TourShortcuts, TheCommandReadsItsConfig) {
    test::FakeWindowHost host;
    RecordingSink sink;
    platform::Services services{.windows = &host, .events = &sink};
    // The command reads args.shortcuts.marker, previous and next as strings; here previous is
    // absent, so the error names it.
    auto missing =
        test::call_command("register_tour_shortcuts",
                           {{"shortcuts", {{"marker", "Cmd+Z"}, {"next", "Right"}}}}, services);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Shortcut \"previous\" is missing or not text.");
    auto ok = test::call_command(
        "register_tour_shortcuts",
        {{"shortcuts", {{"marker", "Alt+M"}, {"previous", "Left"}, {"next", "Right"}}}}, services);
    ASSERT_TRUE(ok) << ok.error();
    // When the config is complete, the command registers through services.windows, and presses are
    // sent through services.events.
    EXPECT_EQ(host.shortcuts.count("Alt+M"), 1u);
}
