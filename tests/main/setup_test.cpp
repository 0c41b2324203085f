/*
 * Tests the startup routine: it pins the main window on top, sets its minimum size, calls the
 * remote-start hook once and registers a global shortcut that runs the bubble hook when fired.
 */
#include "main/setup.hpp"
#include "support/fake_window_host.hpp"

#include <gtest/gtest.h>

using namespace lumivane;

namespace {
struct NullSink : platform::EventSink {
    void emit(const std::string&, const json&, const std::optional<std::string>&) override {}
};
} // namespace

TEST(Setup, PinsTheMainWindowStartsTheRemoteAndRegistersTheBubbleShortcut) {
    test::FakeWindowHost host;
    host.add("main");
    NullSink sink;
    int remote = 0, bubble = 0;
    // The bubble hook runs only when the shortcut fires, not during setup itself, so the count
    // stays at 1 after one press.
    app::run_setup(host, sink, {[&](platform::EventSink&) { ++remote; }, [&] { ++bubble; }});
    EXPECT_TRUE(host.windows["main"].always_on_top);
    EXPECT_EQ(host.windows["main"].min_size, (platform::Extent{420, 640}));
    EXPECT_EQ(remote, 1);
    ASSERT_EQ(host.shortcuts.count("CommandOrControl+Shift+B"), 1u);
    host.shortcuts["CommandOrControl+Shift+B"]();
    EXPECT_EQ(bubble, 1);
}

TEST(Setup, FailuresAndAMissingMainWindowAreIgnored) {
    for (bool with_main : {true, false}) {
        test::FakeWindowHost host;
        if (with_main)
            host.add("main");
        // Every host step fails, yet setup carries on: the remote hook still runs once and no
        // shortcut is left registered, with or without a main window.
        host.failing = {"set_always_on_top", "set_min_size", "register_shortcut"};
        NullSink sink;
        int remote = 0;
        app::run_setup(host, sink, {[&](platform::EventSink&) { ++remote; }, {}});
        EXPECT_EQ(remote, 1) << with_main;
        EXPECT_TRUE(host.shortcuts.empty());
    }
}
