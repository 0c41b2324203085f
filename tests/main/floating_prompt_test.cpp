/*
 * Tests the commands that open and close the floating prompt window, run through the command
 * dispatcher against a fake window host that records windows by label and can be told to fail
 * named steps. The first test checks the window's spec, that a second open shows the hidden window
 * instead of adding one, and that a second close succeeds; the second checks that each failing
 * step yields an error naming it.
 */
#include "main/floating_prompt.hpp"
#include "support/call_command.hpp"
#include "support/fake_window_host.hpp"

#include <gtest/gtest.h>

using namespace lumivane;

TEST(FloatingPrompt, OpensOnceAboveOtherWindowsWithoutTakingFocus) {
    test::FakeWindowHost host;
    host.add("main");
    platform::Services services{.windows = &host};

    // The command takes empty JSON arguments; the window is then found under the label
    // "floating-prompt", which the later open and close checks rely on.
    ASSERT_TRUE(test::call_command("open_floating_prompt", json::object(), services));
    ASSERT_TRUE(host.windows.count("floating-prompt"));
    const auto& spec = host.windows.at("floating-prompt").spec;
    EXPECT_EQ(spec.page, "floating-prompt.html");
    EXPECT_EQ(spec.title, "LumiVane Floating Prompt");
    EXPECT_EQ(spec.width, 520);
    EXPECT_EQ(spec.height, 220);
    EXPECT_TRUE(spec.always_on_top);
    // The window is created unfocused, so opening it leaves focus where it was.
    EXPECT_FALSE(spec.focused);
    EXPECT_TRUE(spec.resizable);

    // A second open shows the hidden window again instead of making another.
    ASSERT_TRUE(host.hide("floating-prompt"));
    host.calls.clear();
    ASSERT_TRUE(test::call_command("open_floating_prompt", json::object(), services));
    EXPECT_TRUE(host.windows.at("floating-prompt").visible);
    // Only main and the prompt exist, showing that the second open made no duplicate.
    EXPECT_EQ(host.windows.size(), 2u);

    ASSERT_TRUE(test::call_command("close_floating_prompt", json::object(), services));
    EXPECT_FALSE(host.windows.count("floating-prompt"));
    // Closing what is not open is not an error.
    EXPECT_TRUE(test::call_command("close_floating_prompt", json::object(), services));
}

TEST(FloatingPrompt, FailuresNameTheStep) {
    struct Case {
        const char* command;
        const char* failing;
        bool open_first;
        const char* message;
    };
    const Case cases[] = {
        {"open_floating_prompt", "create", false, "Could not open Floating Prompt: "},
        {"open_floating_prompt", "show", true, "Could not show Floating Prompt: "},
        {"close_floating_prompt", "close", true, "Could not close Floating Prompt: "},
    };
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        platform::Services services{.windows = &host};
        // Show and close need an existing window, so those rows open it first with the direct
        // function, before the failing step is armed.
        if (c.open_first) {
            ASSERT_TRUE(app::open_floating_prompt(host));
        }
        host.failing.insert(c.failing);
        auto r = test::call_command(c.command, json::object(), services);
        ASSERT_FALSE(r) << c.command;
        // rfind at position 0 checks that the message starts with the step's prefix; whatever
        // follows it is not checked.
        EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << r.error();
    }
}
