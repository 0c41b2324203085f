/*
 * Tests the tour overlay windows (cue bar and camera bubble), cue bar placement, the drag starters
 * and the docking of the main window as a sidecar, all against test::FakeWindowHost. The fake logs
 * each window call in host.calls, fails any operation named in host.failing with "<op> failed",
 * and can be made to report no monitor. Each test builds its own host, so window state never
 * carries over between cases. Docking and restore share a MainWindowRestoreBounds: the first dock
 * saves the frame, later docks keep it, and restore_lumivane_window consumes it. The last test
 * reaches the same functions by command name through test::call_command, with and without window
 * services.
 */
#include "main/commands.hpp"
#include "main/tour_windows.hpp"
#include "support/call_command.hpp"
#include "support/fake_window_host.hpp"

#include <gtest/gtest.h>

using namespace lumivane;
using app::MainWindowRestoreBounds;
using platform::Extent;
using platform::Monitor;
using platform::Point;

namespace {

// Picks the overlay spec under test: true means the cue bar, false the camera bubble, so one loop
// body covers both windows.
const app::OverlayWindow& overlay(bool cue) {
    return cue ? app::cue_bar_window() : app::camera_bubble_window();
}

} // namespace

TEST(TourOverlay, WindowsAreBorderlessTransparentFloatingAndUnfocused) {
    struct Case {
        bool cue;
        const char *label, *page, *title;
        double w, h, min_w, min_h, x, y;
    };
    const Case cases[] = {
        {true, "tour-cue-bar", "tour-cue-bar.html", "LumiVane Cue Bar", 820, 64, 320, 54, 180, 36},
        {false, "camera-bubble", "camera-bubble.html", "LumiVane Camera Bubble", 280, 210, 180, 136,
         80, 80},
    };
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        ASSERT_TRUE(app::open_overlay(host, overlay(c.cue)));
        const auto& w = host.windows.at(c.label);
        EXPECT_EQ(w.spec.page, c.page);
        EXPECT_EQ(w.spec.title, c.title);
        EXPECT_EQ(w.spec.width, c.w);
        EXPECT_EQ(w.spec.height, c.h);
        EXPECT_EQ(w.spec.min_width, c.min_w);
        EXPECT_EQ(w.spec.min_height, c.min_h);
        EXPECT_EQ(w.spec.x, c.x);
        EXPECT_EQ(w.spec.y, c.y);
        // Both overlays are borderless, transparent and kept above other windows, and the first
        // open shows them without giving them focus.
        EXPECT_FALSE(w.spec.decorations);
        EXPECT_TRUE(w.spec.transparent);
        EXPECT_TRUE(w.spec.always_on_top);
        EXPECT_TRUE(w.visible);
        EXPECT_FALSE(w.focused) << c.label;

        // Opening an existing window shows and focuses it.
        host.windows[c.label].visible = false;
        // The window is hidden first so this second open has something to do: on an existing label
        // it shows the window again and, unlike the first open, also focuses it.
        ASSERT_TRUE(app::open_overlay(host, overlay(c.cue)));
        EXPECT_TRUE(host.windows[c.label].visible && host.windows[c.label].focused);
    }
}

TEST(TourOverlay, ToggleOpensClosesAndShowsHidden) {
    for (bool cue : {true, false}) {
        const auto& label = overlay(cue).spec.label;
        test::FakeWindowHost host;
        // Toggle answers the visibility it leaves behind: true after opening the overlay, false
        // after closing it, and closing removes the window instead of hiding it.
        EXPECT_EQ(app::toggle_overlay(host, overlay(cue)), true);
        EXPECT_EQ(app::toggle_overlay(host, overlay(cue)), false);
        EXPECT_FALSE(host.exists(label)) << "closed, not hidden";

        // A hidden overlay counts as off, so the toggle shows and focuses it instead of closing
        // it.
        host.add(label).visible = false;
        EXPECT_EQ(app::toggle_overlay(host, overlay(cue)), true);
        EXPECT_TRUE(host.windows[label].visible && host.windows[label].focused);

        // If the visibility query fails, the toggle still takes the close path: it answers false
        // and the window is gone.
        host.failing.insert("is_visible");
        EXPECT_EQ(app::toggle_overlay(host, overlay(cue)), false);
        EXPECT_FALSE(host.exists(label));

        // Closing nothing is not an error.
        EXPECT_TRUE(app::close_overlay(host, overlay(cue)));
    }
}

TEST(TourOverlay, FailureMessages) {
    struct Case {
        bool cue;
        bool exists;
        const char* failing;
        const char* message;
        Status (*run)(platform::WindowHost&, const app::OverlayWindow&);
    };
    auto open = &app::open_overlay;
    auto close = &app::close_overlay;
    // Messages follow "Could not <step> <name>: <op> failed", where a failed create reads as
    // "open". The name is "Cue Bar" for the cue bar and "camera bubble" for the bubble.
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
        // Create only runs for a missing window, so the create cases leave the host empty, while
        // show, focus and close need the window present.
        if (c.exists)
            host.add(overlay(c.cue).spec.label);
        host.failing.insert(c.failing);
        auto r = c.run(host, overlay(c.cue));
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    // Toggle reports the failure of the step it took.
    test::FakeWindowHost host;
    // The bubble added here is visible, so toggling picks close, and the close failure is what
    // gets reported.
    host.add("camera-bubble");
    host.failing.insert("close");
    EXPECT_EQ(app::toggle_overlay(host, app::camera_bubble_window()).error(),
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
    const Monitor wide{"", {0, 0}, {2560, 1600}, 1.0};
    const Monitor offset{"", {-1920, 200}, {1920, 1080}, 1.0};
    // Top sets y to the display top plus 36. Bottom sets y to the display bottom minus the bar
    // height minus 36, 1600 - 64 - 36 = 1500. Only the exact string "bottom" selects bottom. The x
    // is kept but clamped so the bar stays inside the display's width: x 2500 with width 820
    // becomes 2560 - 820 = 1740.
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
    // For the sums the bar counts as at least 320 wide and 54 high: a 300 wide bar at x 2400 lands
    // at 2560 - 320 = 2240. On the offset display, x 0 overruns its right edge at 0 and clamps to
    // -1920 + 1920 - 820 = -820. On a display only 30 high, bottom gives y -36, above the display
    // top, so y is not kept inside the display the way x is.
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        host.displays = {c.display};
        host.add("tour-cue-bar", c.at, c.size);
        ASSERT_TRUE(app::position_tour_cue_bar(host, c.position)) << c.name;
        EXPECT_EQ(host.windows["tour-cue-bar"].position, c.expected) << c.name;
        // Placement only moves the bar; even when the 320 by 54 floor drives the sums, the window
        // keeps its own size.
        EXPECT_EQ(host.windows["tour-cue-bar"].size, c.size) << c.name;
    }
}

TEST(CueBarPosition, FailureMessages) {
    test::FakeWindowHost none;
    // A cue bar that is not open fails with its own message instead of an operation failure.
    EXPECT_EQ(app::position_tour_cue_bar(none, "top").error(), "Cue Bar is not open.");
    const std::pair<const char*, const char*> cases[] = {
        {"current_monitor", "Could not read monitor: monitor query failed"},
        {"inner_size", "Could not read Cue Bar size: inner_size failed"},
        {"outer_position", "Could not read Cue Bar position: outer_position failed"},
        {"set_position", "Could not position Cue Bar: set_position failed"},
    };
    // Each failing operation surfaces as "Could not <what>: <op> failed". The monitor query is the
    // exception: its text says "monitor query failed" instead of naming current_monitor.
    for (const auto& [op, message] : cases) {
        test::FakeWindowHost host;
        host.add("tour-cue-bar");
        host.failing.insert(op);
        EXPECT_EQ(app::position_tour_cue_bar(host, "bottom").error(), message);
    }
    test::FakeWindowHost headless;
    headless.add("tour-cue-bar");
    // no_monitor is a different case from a failing current_monitor, and it gets its own message.
    headless.no_monitor = true;
    EXPECT_EQ(app::position_tour_cue_bar(headless, "top").error(),
              "Could not find the active display.");
}

TEST(TourDrag, DragsTheRightWindowOrSaysWhy) {
    test::FakeWindowHost host;
    // With no windows, each drag starter reports the window it looks for; the sidecar drag works
    // on the main window.
    EXPECT_EQ(app::start_cue_bar_drag(host).error(), "Cue Bar is not open.");
    EXPECT_EQ(app::start_sidecar_drag(host).error(), "LumiVane window is not available.");
    EXPECT_EQ(app::start_camera_bubble_drag(host).error(), "Camera bubble is not open.");
    host.add("tour-cue-bar");
    host.add("main");
    host.add("camera-bubble");
    ASSERT_TRUE(app::start_cue_bar_drag(host));
    ASSERT_TRUE(app::start_sidecar_drag(host));
    ASSERT_TRUE(app::start_camera_bubble_drag(host));
    // Each starter drags only its own label, and the drags are logged in call order.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"start_drag:tour-cue-bar", "start_drag:main",
                                                    "start_drag:camera-bubble"}));
    // A failing start_drag is reported per window, and the sidecar one names the main window
    // "LumiVane ribbon".
    host.failing.insert("start_drag");
    EXPECT_EQ(app::start_cue_bar_drag(host).error(), "Could not drag Cue Bar: start_drag failed");
    EXPECT_EQ(app::start_sidecar_drag(host).error(),
              "Could not drag LumiVane ribbon: start_drag failed");
    EXPECT_EQ(app::start_camera_bubble_drag(host).error(),
              "Could not drag camera bubble: start_drag failed");
}

TEST(SidecarGeometry, DisplayCases) {
    struct Case {
        const char* name;
        Monitor display;
        const char* side;
        Extent size;
        Point position;
    };
    // The width is 50 points times the scale: 100 px at scale 2 and 75 at 1.5. The gap to the
    // chosen edge is 10 points, so docking right at scale 2 gives 3000 - 100 - 20 = 2880. Any side
    // but the exact string "left" docks right.
    const Case cases[] = {
        // 1000 points at scale 2: 960 clamps to 560 points = 1120 px, centred in 2000 px.
        {"retina right", {"", {0, 0}, {3000, 2000}, 2.0}, "right", {100, 1120}, {2880, 440}},
        {"retina left", {"", {0, 0}, {3000, 2000}, 2.0}, "left", {100, 1120}, {20, 440}},
        {"wrong case means right",
         {"", {0, 0}, {3000, 2000}, 2.0},
         "Left",
         {100, 1120},
         {2880, 440}},
        {"short display floors at 320", {"", {0, 0}, {1024, 300}, 1.0}, "left", {50, 320}, {10, 0}},
        {"middle height", {"", {0, 0}, {1280, 500}, 1.0}, "right", {50, 460}, {1220, 20}},
        {"scale below 1 counts as 1", {"", {0, 0}, {1280, 800}, 0.5}, "left", {50, 560}, {10, 120}},
        {"fractional scale rounds",
         {"", {0, 0}, {1500, 900}, 1.5},
         "right",
         {75, 840},
         {1500 - 15 - 75, 30}},
        {"offset display", {"", {-1920, 100}, {1920, 1080}, 1.0}, "left", {50, 560}, {-1910, 360}},
    };
    // The height is the display height in points less 40, kept within 320 to 560 and centred: 500
    // - 40 = 460 gives y 20. A 300 high display floors at 320, which would centre at -10, and y
    // stays at 0. A scale of 0.5 counts as 1, so 760 clamps to 560 at y (800 - 560) / 2 = 120.
    for (const auto& c : cases) {
        auto g = app::sidecar_geometry(c.display, c.side);
        EXPECT_EQ(g.size, c.size) << c.name;
        EXPECT_EQ(g.position, c.position) << c.name;
    }
}

TEST(SidecarDock, ShapesTheMainWindowAndKeepsTheFirstSavedFrame) {
    test::FakeWindowHost host;
    host.displays = {{"", {0, 0}, {3000, 2000}, 2.0}};
    host.add("main", {300, 200}, {1360, 860});
    // A 420 by 640 resize floor that docking clears, since the 100 px wide sidecar is narrower
    // than it.
    host.windows["main"].min_size = Extent{420, 640};
    MainWindowRestoreBounds bounds;

    ASSERT_TRUE(app::dock_product_tour_sidecar(host, bounds, "left"));
    const auto& w = host.windows["main"];
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.sidecar_chrome);
    EXPECT_FALSE(w.buttons_visible);
    EXPECT_FALSE(w.min_size.has_value());
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.accepts_first_mouse);
    EXPECT_TRUE(w.focused);
    EXPECT_EQ(w.size, (Extent{100, 1120}));
    EXPECT_EQ(w.position, (Point{20, 440}));
    // The test pins the exact order. Chrome is changed and the floor cleared before the frame is
    // resized and moved. Sidecar chrome and button visibility are then applied a second time, and
    // focus comes last.
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "set_decorations:main", "set_sidecar_chrome:main",
                              "set_window_buttons_visible:main", "set_min_size:main",
                              "set_resizable:main", "set_size:main", "set_position:main",
                              "set_sidecar_chrome:main", "set_window_buttons_visible:main",
                              "set_accepts_first_mouse:main", "focus:main"}));

    // Docking again (now on the right) keeps the full frame saved the first time, and
    // the restore returns to it.
    ASSERT_TRUE(app::dock_product_tour_sidecar(host, bounds, "right"));
    // On the right: 3000 - 100 - 20 = 2880, at the same y of 440.
    EXPECT_EQ(host.windows["main"].position, (Point{2880, 440}));
    ASSERT_TRUE(app::restore_lumivane_window(host, bounds));
    EXPECT_EQ(host.windows["main"].position, (Point{300, 200}));
    EXPECT_EQ(host.windows["main"].size, (Extent{1360, 860}));
    // The restore consumed the saved frame, so nothing is left for take() to hand over.
    EXPECT_FALSE(bounds.take().saved);
}

TEST(SidecarDock, AFailedFrameReadSavesNothingAndDocks) {
    for (const char* op : {"outer_position", "inner_size"}) {
        test::FakeWindowHost host;
        host.add("main");
        host.failing.insert(op);
        MainWindowRestoreBounds bounds;
        // A failed read of position or size is not fatal. Docking goes ahead and leaves the bounds
        // unsaved, so a later restore falls back to the centred default.
        ASSERT_TRUE(app::dock_product_tour_sidecar(host, bounds, "right")) << op;
        EXPECT_FALSE(bounds.take().saved) << op;
    }
}

TEST(SidecarDock, FailuresStopAtTheirStepWithTheirMessage) {
    struct Case {
        const char* failing;
        const char* message;
        const char* last_call;
    };
    const Case cases[] = {
        {"current_monitor", "Could not read monitor: monitor query failed", nullptr},
        {"set_decorations", "Could not hide LumiVane window controls: set_decorations failed",
         "set_decorations:main"},
        {"set_min_size", "Could not update LumiVane resize floor: set_min_size failed",
         "set_min_size:main"},
        {"set_resizable", "Could not lock LumiVane sidecar size: set_resizable failed",
         "set_resizable:main"},
        {"set_size", "Could not resize LumiVane sidecar: set_size failed", "set_size:main"},
        {"set_position", "Could not position LumiVane sidecar: set_position failed",
         "set_position:main"},
        {"focus", "Could not focus LumiVane sidecar: focus failed", "focus:main"},
    };
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        host.add("main");
        host.failing.insert(c.failing);
        MainWindowRestoreBounds bounds;
        auto r = app::dock_product_tour_sidecar(host, bounds, "left");
        ASSERT_FALSE(r) << c.failing;
        EXPECT_EQ(r.error(), c.message);
        // A current_monitor failure leaves the call log empty, so the monitor is read before any
        // window change. Every other failure ends the log at its own step.
        if (c.last_call)
            EXPECT_EQ(host.calls.back(), c.last_call) << "the sequence stops at the failure";
        else
            EXPECT_TRUE(host.calls.empty());
    }
    test::FakeWindowHost empty;
    MainWindowRestoreBounds bounds;
    EXPECT_EQ(app::dock_product_tour_sidecar(empty, bounds, "left").error(),
              "LumiVane window is not available.");
    test::FakeWindowHost headless;
    headless.add("main");
    headless.no_monitor = true;
    EXPECT_EQ(app::dock_product_tour_sidecar(headless, bounds, "left").error(),
              "Could not find the active display.");
}

TEST(TourWindowCommands, AnswerThroughTheCommandTable) {
    test::FakeWindowHost host;
    host.add("main", {10, 10}, {1360, 860});
    platform::Services services{.windows = &host};
    auto call = [&](const char* name, json args = json::object()) {
        return test::call_command(name, args, services);
    };
    // Commands answer in JSON: the toggles return the visibility they leave, the other commands
    // return null on success.
    EXPECT_EQ(call("toggle_tour_cue_bar"), json(true));
    EXPECT_EQ(call("toggle_tour_cue_bar"), json(false));
    EXPECT_EQ(call("toggle_camera_bubble"), json(true));
    EXPECT_EQ(call("close_camera_bubble"), json(nullptr));
    EXPECT_FALSE(host.exists("camera-bubble"));
    EXPECT_EQ(call("open_camera_bubble"), json(nullptr));
    EXPECT_TRUE(host.exists("camera-bubble"));
    // An error from the underlying function keeps its message when it passes through the command.
    EXPECT_EQ(call("position_tour_cue_bar", {{"position", "bottom"}}).error(),
              "Cue Bar is not open.");
    EXPECT_EQ(call("open_tour_cue_bar"), json(nullptr));
    EXPECT_EQ(call("position_tour_cue_bar", {{"position", "bottom"}}), json(nullptr));
    // Bottom gives 1600 - 64 - 36 = 1500, and x stays at 180, where the bar opened.
    EXPECT_EQ(host.windows["tour-cue-bar"].position, (Point{180, 1600 - 64 - 36}));
    EXPECT_EQ(call("start_cue_bar_drag"), json(nullptr));
    EXPECT_EQ(call("start_sidecar_drag"), json(nullptr));
    EXPECT_EQ(call("dock_product_tour_sidecar", {{"side", "left"}, {"guided", true}}),
              json(nullptr));
    // Docking left at scale 1 puts x at the 10 point margin and centres the 560 high ribbon: (1600
    // - 560) / 2 = 520.
    EXPECT_EQ(host.windows["main"].position, (Point{10, 520}));
    EXPECT_EQ(call("close_tour_cue_bar"), json(nullptr));
    // Closing a cue bar that is already closed also answers null.
    EXPECT_EQ(call("close_tour_cue_bar"), json(nullptr));
    // The restore consumes what the docking saved in the process-wide record.
    EXPECT_EQ(call("restore_lumivane_window"), json(nullptr));
    EXPECT_EQ(host.windows["main"].position, (Point{10, 10}));

    // Without the desktop app's windows the commands say so instead of crashing.
    for (const char* name : {"open_tour_cue_bar", "toggle_camera_bubble", "start_sidecar_drag"})
        EXPECT_FALSE(test::call_command(name, json::object())) << name;
}
