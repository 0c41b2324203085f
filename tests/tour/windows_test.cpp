/*
 * Tests the two tour overlays, the cue bar and the camera bubble, on a FakeWindowHost whose
 * failing set makes named host operations fail. It checks each window's spec, how open, toggle and
 * close behave on an existing, hidden or missing window, and the "Could not <verb> <name>: <host
 * error>" messages. It also checks where position_tour_cue_bar puts the bar on its display, drag
 * start, and the same operations called through the command table.
 */
#include "support/call_command.hpp"
#include "support/fake_window_host.hpp"
#include "tour/windows.hpp"

#include <gtest/gtest.h>

using namespace lumivane;
using platform::Extent;
using platform::Monitor;
using platform::Point;

namespace {

// Maps the case flag to the cue bar or camera bubble descriptor, so each loop covers both windows.
const tour::OverlayWindow& overlay(bool cue) {
    return cue ? tour::cue_bar_window() : tour::camera_bubble_window();
}

} // namespace

TEST(TourOverlay, WindowsAreBorderlessTransparentFloatingAndUnfocused) {
    struct Case {
        bool cue;
        const char *label, *page, *title;
        double w, h, min_w, min_h, x, y;
    };
    // Each case lists label, page, title, size, minimum size and start position, in the order of
    // the Case fields.
    const Case cases[] = {
        {true, "tour-cue-bar", "tour-cue-bar.html", "LumiVane Cue Bar", 820, 64, 320, 54, 180, 36},
        {false, "camera-bubble", "camera-bubble.html", "LumiVane Camera Bubble", 280, 210, 180, 136,
         80, 80},
    };
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        ASSERT_TRUE(tour::open_overlay(host, overlay(c.cue)));
        const auto& w = host.windows.at(c.label);
        EXPECT_EQ(w.spec.page, c.page);
        EXPECT_EQ(w.spec.title, c.title);
        EXPECT_EQ(w.spec.width, c.w);
        EXPECT_EQ(w.spec.height, c.h);
        EXPECT_EQ(w.spec.min_width, c.min_w);
        EXPECT_EQ(w.spec.min_height, c.min_h);
        EXPECT_EQ(w.spec.x, c.x);
        EXPECT_EQ(w.spec.y, c.y);
        EXPECT_FALSE(w.spec.decorations);
        EXPECT_TRUE(w.spec.transparent);
        EXPECT_TRUE(w.spec.always_on_top);
        EXPECT_TRUE(w.visible);
        // A new overlay opens visible but without focus, so it does not take focus from the main
        // window.
        EXPECT_FALSE(w.focused) << c.label;

        // Opening an existing window shows and focuses it.
        host.windows[c.label].visible = false;
        ASSERT_TRUE(tour::open_overlay(host, overlay(c.cue)));
        EXPECT_TRUE(host.windows[c.label].visible && host.windows[c.label].focused);
    }
}

TEST(TourOverlay, ToggleOpensClosesAndShowsHidden) {
    for (bool cue : {true, false}) {
        const auto& label = overlay(cue).spec.label;
        test::FakeWindowHost host;
        // Toggle returns true when it opened the window and false when it closed it.
        EXPECT_EQ(tour::toggle_overlay(host, overlay(cue)), true);
        EXPECT_EQ(tour::toggle_overlay(host, overlay(cue)), false);
        EXPECT_FALSE(host.exists(label)) << "closed, not hidden";

        // An existing hidden window counts as not open, so toggle shows and focuses it and returns
        // true.
        host.add(label).visible = false;
        EXPECT_EQ(tour::toggle_overlay(host, overlay(cue)), true);
        EXPECT_TRUE(host.windows[label].visible && host.windows[label].focused);

        // When the visibility query fails, toggle takes the close path and returns false.
        host.failing.insert("is_visible");
        EXPECT_EQ(tour::toggle_overlay(host, overlay(cue)), false);
        EXPECT_FALSE(host.exists(label));

        // Closing nothing is not an error.
        EXPECT_TRUE(tour::close_overlay(host, overlay(cue)));
    }
}

TEST(TourOverlay, FailureMessages) {
    struct Case {
        bool cue;
        bool exists;
        const char* failing;
        const char* message;
        Status (*run)(platform::WindowHost&, const tour::OverlayWindow&);
    };
    auto open = &tour::open_overlay;
    auto close = &tour::close_overlay;
    // The exists flag picks the path under test: without the window, open must create it; with it,
    // open shows and focuses it. The cue bar is named "Cue Bar" and the bubble "camera bubble".
    const Case cases[] = {
        {true, false, "create", "Could not open Cue Bar: create failed", open},
        {true, true, "show", "Could not show Cue Bar: show failed", open},
        {true, true, "focus", "Could not focus Cue Bar: focus failed", open},
        {true, true, "close", "Could not close Cue Bar: close failed", close},
        {false, false, "create", "Could not open camera bubble: create failed", open},
        {false, true, "show", "Could not show camera bubble: show failed", open},
        {false, true, "focus", "Could not focus camera bubble: focus failed", open},
        {false, true, "close", "Could not close camera bubble: close failed", close},
    };
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        if (c.exists)
            host.add(overlay(c.cue).spec.label);
        host.failing.insert(c.failing);
        auto r = c.run(host, overlay(c.cue));
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    // Toggle reports the failure of the step it took.
    test::FakeWindowHost host;
    // The bubble exists and is visible, so toggle tries to close it and returns that step's error.
    host.add("camera-bubble");
    host.failing.insert("close");
    EXPECT_EQ(tour::toggle_overlay(host, tour::camera_bubble_window()).error(),
              "Could not close camera bubble: close failed");
}

TEST(CueBarPosition, PlacesOnItsDisplay) {
    struct Case {
        const char* name;
        Monitor display;
        Point at;
        Extent size;
        const char* position;
        Point expected;
    };
    // The offset display starts at x −1920 and y 200, so the placement math must add the display
    // origin.
    const Monitor wide{"", {0, 0}, {2560, 1600}, 1.0};
    const Monitor offset{"", {-1920, 200}, {1920, 1080}, 1.0};
    // Top puts y at the display's y + 36 and keeps x. Bottom puts y at display y + height − bar
    // height − 36, e.g. 1600 − 64 − 36 = 1500. x is kept inside the display, e.g. 2560 − 820 =
    // 1740. For this math the bar counts as at least 320 wide and 54 high. Only the exact "bottom"
    // means bottom. The display at −1920 gives −1920 + 1920 − 820 = −820, and a 30-high display
    // gives −36 rather than −70.
    const Case cases[] = {
        {"top keeps x", wide, {180, 900}, {820, 64}, "top", {180, 36}},
        {"bottom", wide, {180, 36}, {820, 64}, "bottom", {180, 1600 - 64 - 36}},
        {"wrong case means top", wide, {180, 900}, {820, 64}, "BOTTOM", {180, 36}},
        {"anything else means top", wide, {180, 900}, {820, 64}, "middle", {180, 36}},
        {"x clamped to the right edge", wide, {2500, 36}, {820, 64}, "top", {2560 - 820, 36}},
        {"x clamped to the left edge", wide, {-50, 36}, {820, 64}, "top", {0, 36}},
        {"300 wide treated as 320", wide, {2400, 36}, {300, 64}, "top", {2560 - 320, 36}},
        {"low bar treated as 54 high", wide, {0, 0}, {820, 40}, "bottom", {0, 1600 - 54 - 36}},
        {"wider than the display sits at its left", wide, {400, 0}, {3000, 64}, "top", {0, 36}},
        {"display at negative x",
         offset,
         {0, 0},
         {820, 64},
         "bottom",
         {-820, 200 + 1080 - 64 - 36}},
        {"display shorter than the bar",
         {"", {0, 0}, {1000, 30}, 1.0},
         {0, 0},
         {820, 64},
         "bottom",
         {0, -36}},
    };
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        host.displays = {c.display};
        host.add("tour-cue-bar", c.at, c.size);
        ASSERT_TRUE(tour::position_tour_cue_bar(host, c.position)) << c.name;
        EXPECT_EQ(host.windows["tour-cue-bar"].position, c.expected) << c.name;
        // Placement only moves the bar; its real size stays as it was, even when the math used 320
        // or 54.
        EXPECT_EQ(host.windows["tour-cue-bar"].size, c.size) << c.name;
    }
}

TEST(CueBarPosition, FailureMessages) {
    test::FakeWindowHost none;
    EXPECT_EQ(tour::position_tour_cue_bar(none, "top").error(), "Cue Bar is not open.");
    // Each failing host query gets a message naming what could not be read or done.
    const std::pair<const char*, const char*> cases[] = {
        {"current_monitor", "Could not read monitor: monitor query failed"},
        {"inner_size", "Could not read Cue Bar size: inner_size failed"},
        {"outer_position", "Could not read Cue Bar position: outer_position failed"},
        {"set_position", "Could not position Cue Bar: set_position failed"},
    };
    for (const auto& [op, message] : cases) {
        test::FakeWindowHost host;
        host.add("tour-cue-bar");
        host.failing.insert(op);
        EXPECT_EQ(tour::position_tour_cue_bar(host, "bottom").error(), message);
    }
    test::FakeWindowHost headless;
    headless.add("tour-cue-bar");
    // With no current monitor the command fails with its own message rather than placing the bar.
    headless.no_monitor = true;
    EXPECT_EQ(tour::position_tour_cue_bar(headless, "top").error(),
              "Could not find the active display.");
}

TEST(TourDrag, DragsTheRightWindowOrSaysWhy) {
    test::FakeWindowHost host;
    EXPECT_EQ(tour::start_cue_bar_drag(host).error(), "Cue Bar is not open.");
    EXPECT_EQ(tour::start_camera_bubble_drag(host).error(), "Camera bubble is not open.");
    host.add("tour-cue-bar");
    host.add("camera-bubble");
    ASSERT_TRUE(tour::start_cue_bar_drag(host));
    ASSERT_TRUE(tour::start_camera_bubble_drag(host));
    // The log proves each helper drags its own window and nothing else.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"start_drag:tour-cue-bar", "start_drag:camera-bubble"}));
    host.failing.insert("start_drag");
    EXPECT_EQ(tour::start_cue_bar_drag(host).error(), "Could not drag Cue Bar: start_drag failed");
    EXPECT_EQ(tour::start_camera_bubble_drag(host).error(),
              "Could not drag camera bubble: start_drag failed");
}

TEST(TourWindowCommands, AnswerThroughTheCommandTable) {
    test::FakeWindowHost host;
    // Only main exists at first, so each overlay opens from scratch; the expected bottom y of 1500
    // assumes a display 1600 high.
    host.add("main", {10, 10}, {1360, 860});
    platform::Services services{.windows = &host};
    auto call = [&](const char* name, json args = json::object()) {
        return test::call_command(name, args, services);
    };
    // Toggle answers JSON true or false; open, close, position and drag answer null on success,
    // and a second close still succeeds.
    EXPECT_EQ(call("toggle_tour_cue_bar"), json(true));
    EXPECT_EQ(call("toggle_tour_cue_bar"), json(false));
    EXPECT_EQ(call("toggle_camera_bubble"), json(true));
    EXPECT_EQ(call("close_camera_bubble"), json(nullptr));
    EXPECT_FALSE(host.exists("camera-bubble"));
    EXPECT_EQ(call("open_camera_bubble"), json(nullptr));
    EXPECT_TRUE(host.exists("camera-bubble"));
    EXPECT_EQ(call("position_tour_cue_bar", {{"position", "bottom"}}).error(),
              "Cue Bar is not open.");
    EXPECT_EQ(call("open_tour_cue_bar"), json(nullptr));
    EXPECT_EQ(call("position_tour_cue_bar", {{"position", "bottom"}}), json(nullptr));
    EXPECT_EQ(host.windows["tour-cue-bar"].position, (Point{180, 1600 - 64 - 36}));
    EXPECT_EQ(call("start_cue_bar_drag"), json(nullptr));
    EXPECT_EQ(call("close_tour_cue_bar"), json(nullptr));
    EXPECT_EQ(call("close_tour_cue_bar"), json(nullptr));

    // Without the desktop app's windows the commands say so instead of crashing.
    for (const char* name : {"open_tour_cue_bar", "toggle_camera_bubble", "start_cue_bar_drag"})
        EXPECT_FALSE(test::call_command(name, json::object())) << name;
}
