/*
 * Tests the main window's restore path, its resize floor, the sidecar drag and the sidecar docking
 * against test::FakeWindowHost, which logs each call, fails the operations named in failing, and
 * can report no monitor. restored_geometry works out a frame from the monitor and an optional
 * saved frame. restore_lumivane_window puts back chrome, the floor and that frame, then consumes
 * the MainWindowRestoreBounds that the first dock_product_tour_sidecar filled. In these
 * expectations docking also un-maximises the window and keeps it on top, and the restore brings
 * back the maximised and on-top state from before the first dock.
 */
#include "main/window_behaviour.hpp"
#include "support/call_command.hpp"
#include "support/fake_window_host.hpp"

#include <gtest/gtest.h>

using namespace lumivane;
using lumivane::app::MainWindowRestoreBounds;
using platform::Extent;
using platform::Monitor;
using platform::Point;

TEST(RestoreGeometry, DisplayCases) {
    struct Case {
        const char* name;
        Monitor monitor;
        app::RestoreBounds saved;
        Extent size;
        Point position;
    };
    // With nothing saved, the default is 1360 by 860 centred: (2560 - 1360) / 2 = 600 and (1600 -
    // 860) / 2 = 370. On a smaller display it shrinks to leave 40 on each side, giving 1280 - 80 =
    // 1200 wide at (40, 40), and on the offset display x is 2560 + (1920 - 1360) / 2.
    const Case cases[] = {
        {"large display, centred default", {"", {0, 0}, {2560, 1600}}, {}, {1360, 860}, {600, 370}},
        {"laptop display", {"", {0, 0}, {1280, 800}}, {}, {1200, 720}, {40, 40}},
        {"second display offset",
         {"", {2560, 0}, {1920, 1080}},
         {},
         {1360, 860},
         {2560 + 280, 110}},
        {"saved bounds kept",
         {"", {0, 0}, {2560, 1600}},
         {true, {100, 50}, {1000, 700}},
         {1000, 700},
         {100, 50}},
        {"saved width of 500 raised to 640",
         {"", {0, 0}, {2560, 1600}},
         {true, {10, 10}, {500, 900}},
         {640, 900},
         {10, 10}},
        {"saved bounds clamped into the display",
         {"", {0, 0}, {1280, 800}},
         {true, {-300, 5000}, {3000, 3000}},
         {1240, 720},
         {0, 80}},
        {"tiny display keeps 640", {"", {0, 0}, {600, 500}}, {}, {640, 640}, {0, 0}},
    };
    // A saved frame is kept, but a saved width of 500 is raised to 640. A frame too large for 1280
    // by 800 is cut to 1240 by 720 and pushed inside, with y 800 - 720 = 80. The tiny display
    // still gets 640 on both sides, past its own size.
    for (const auto& c : cases) {
        auto g = app::restored_geometry(c.monitor, c.saved);
        EXPECT_EQ(g.size, c.size) << c.name;
        EXPECT_EQ(g.position, c.position) << c.name;
    }
}

TEST(RestoreWindow, AppliesChromeFloorAndGeometryThenConsumesSavedBounds) {
    test::FakeWindowHost host;
    auto& main = host.add("main", {5, 5}, {380, 900});
    main.decorations = false;
    main.sidecar_chrome = true;
    main.buttons_visible = false;
    main.always_on_top = true;
    main.resizable = false;
    MainWindowRestoreBounds bounds;
    // A saved frame that the restore applies and then clears from the bounds.
    bounds.save({200, 100}, {1100, 700});

    ASSERT_TRUE(app::restore_lumivane_window(host, bounds));
    const auto& w = host.windows["main"];
    EXPECT_TRUE(w.decorations);
    EXPECT_FALSE(w.sidecar_chrome);
    EXPECT_TRUE(w.buttons_visible);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_TRUE(w.resizable);
    // Restore puts back the 420 by 640 resize floor that docking clears.
    EXPECT_EQ(w.min_size, (Extent{420, 640}));
    EXPECT_EQ(w.size, (Extent{1100, 700}));
    EXPECT_EQ(w.position, (Point{200, 100}));
    EXPECT_TRUE(w.visible && w.focused);

    // Take-once: a second restore falls back to the centred default.
    ASSERT_TRUE(app::restore_lumivane_window(host, bounds));
    EXPECT_EQ(host.windows["main"].size, (Extent{1360, 860}));
    EXPECT_EQ(host.windows["main"].position, (Point{600, 370}));
}

TEST(RestoreWindow, FailuresStopAtTheirStepWithTheirMessage) {
    struct Case {
        const char* failing;
        const char* message;
    };
    const Case cases[] = {
        {"set_decorations", "Could not restore LumiVane window controls: set_decorations failed"},
        {"set_min_size", "Could not update LumiVane resize floor: set_min_size failed"},
        {"set_resizable", "Could not restore LumiVane resizing: set_resizable failed"},
        {"set_size", "Could not resize LumiVane: set_size failed"},
        {"set_position", "Could not position LumiVane: set_position failed"},
        {"show", "Could not show LumiVane: show failed"},
        {"focus", "Could not focus LumiVane: focus failed"},
        {"current_monitor", "Could not read monitor: monitor query failed"},
        {"set_always_on_top", "Could not restore LumiVane stacking: set_always_on_top failed"},
        {"set_maximized", nullptr}, // only asked for a window that was maximised
    };
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        host.add("main");
        host.failing.insert(c.failing);
        MainWindowRestoreBounds bounds;
        auto r = app::restore_lumivane_window(host, bounds);
        // A null message marks a step the restore never reaches for this window, so the call has
        // to succeed even though that operation would fail.
        if (!c.message) {
            EXPECT_TRUE(r) << c.failing;
            continue;
        }
        ASSERT_FALSE(r) << c.failing;
        EXPECT_EQ(r.error(), c.message);
    }
    test::FakeWindowHost empty;
    MainWindowRestoreBounds bounds;
    EXPECT_EQ(app::restore_lumivane_window(empty, bounds).error(),
              "LumiVane window is not available.");
    test::FakeWindowHost headless;
    headless.add("main");
    headless.no_monitor = true;
    EXPECT_EQ(app::restore_lumivane_window(headless, bounds).error(),
              "Could not find the active display.");
}

TEST(WindowOperations, ResizeFloor) {
    test::FakeWindowHost host;
    host.add("main");
    // false removes the floor entirely; true sets it to 420 by 640, the same floor the restore
    // applies.
    ASSERT_TRUE(app::set_main_window_resize_floor(host, "main", false));
    EXPECT_FALSE(host.windows["main"].min_size);
    ASSERT_TRUE(app::set_main_window_resize_floor(host, "main", true));
    EXPECT_EQ(host.windows["main"].min_size, (Extent{420, 640}));
}

TEST(SidecarDrag, DragsTheMainWindowOrSaysWhy) {
    test::FakeWindowHost host;
    EXPECT_EQ(app::start_sidecar_drag(host).error(), "LumiVane window is not available.");
    host.add("main");
    ASSERT_TRUE(app::start_sidecar_drag(host));
    // The drag is started on the main window and nothing else is called.
    EXPECT_EQ(host.calls, std::vector<std::string>{"start_drag:main"});
    host.failing.insert("start_drag");
    EXPECT_EQ(app::start_sidecar_drag(host).error(),
              "Could not drag LumiVane ribbon: start_drag failed");
}

TEST(SidecarGeometry, DisplayCases) {
    struct Case {
        const char* name;
        Monitor display;
        const char* side;
        Extent size;
        Point position;
    };
    // Here the width is 72 points times the scale, so 144 px at 2 and 108 at 1.5, with the same 10
    // point edge gap. That gives 3000 - 144 - 20 = 2836 on the right at scale 2, and 1280 - 72 -
    // 10 = 1198 at scale 1.
    const Case cases[] = {
        // 1000 points at scale 2: 960 clamps to 560 points = 1120 px, centred in 2000 px.
        {"retina right", {"", {0, 0}, {3000, 2000}, 2.0}, "right", {144, 1120}, {2836, 440}},
        {"retina left", {"", {0, 0}, {3000, 2000}, 2.0}, "left", {144, 1120}, {20, 440}},
        {"wrong case means right",
         {"", {0, 0}, {3000, 2000}, 2.0},
         "Left",
         {144, 1120},
         {2836, 440}},
        {"short display floors at 320", {"", {0, 0}, {1024, 300}, 1.0}, "left", {72, 320}, {10, 0}},
        {"middle height", {"", {0, 0}, {1280, 500}, 1.0}, "right", {72, 460}, {1198, 20}},
        {"scale below 1 counts as 1", {"", {0, 0}, {1280, 800}, 0.5}, "left", {72, 560}, {10, 120}},
        {"fractional scale rounds",
         {"", {0, 0}, {1500, 900}, 1.5},
         "right",
         {108, 840},
         {1500 - 15 - 108, 30}},
        {"offset display", {"", {-1920, 100}, {1920, 1080}, 1.0}, "left", {72, 560}, {-1910, 360}},
    };
    // Heights follow the same rule as the width cases: the height in points less 40, kept within
    // 320 to 560 and centred. On the offset display that gives 100 + (1080 - 560) / 2 = 360.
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
    EXPECT_EQ(w.size, (Extent{144, 1120}));
    EXPECT_EQ(w.position, (Point{20, 440}));
    EXPECT_TRUE(w.always_on_top);
    // Docking un-maximises first and sets the chrome once. It clears the floor before resizing and
    // moving, then allows first-mouse clicks, keeps the window on top and focuses last.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{
                  "set_maximized:main", "set_decorations:main", "set_sidecar_chrome:main",
                  "set_window_buttons_visible:main", "set_min_size:main", "set_resizable:main",
                  "set_size:main", "set_position:main", "set_accepts_first_mouse:main",
                  "set_always_on_top:main", "focus:main"}));

    // Docking again (now on the right) keeps the full frame saved the first time, and
    // the restore returns to it.
    ASSERT_TRUE(app::dock_product_tour_sidecar(host, bounds, "right"));
    // On the right: 3000 - 144 - 20 = 2836.
    EXPECT_EQ(host.windows["main"].position, (Point{2836, 440}));
    ASSERT_TRUE(app::restore_lumivane_window(host, bounds));
    EXPECT_EQ(host.windows["main"].position, (Point{300, 200}));
    EXPECT_EQ(host.windows["main"].size, (Extent{1360, 860}));
    EXPECT_FALSE(bounds.take().saved);
}

// "Full LumiVane" returns the window as it was before the first docking: maximised or
// not, kept above the others or not, however many times it docked in between.
TEST(SidecarDock, TheRestoreReturnsTheMaximisedAndOnTopStateOfBefore) {
    struct Case {
        bool maximized;
        bool on_top;
    };
    for (const Case c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        test::FakeWindowHost host;
        host.displays = {{"", {0, 0}, {1920, 1080}, 1.0}};
        auto& main = host.add("main", {279, 97}, {1300, 800});
        main.maximized = c.maximized;
        main.always_on_top = c.on_top;
        MainWindowRestoreBounds bounds;
        // Three docks in a row. Only the first records the maximised and on-top state, so the
        // later docks, which find the window un-maximised and on top, must not overwrite what was
        // saved.
        for (const char* side : {"left", "right", "left"}) {
            ASSERT_TRUE(app::dock_product_tour_sidecar(host, bounds, side));
            EXPECT_FALSE(host.windows["main"].maximized) << side;
            EXPECT_TRUE(host.windows["main"].always_on_top) << "the ribbon stays on top";
        }
        // Restore brings back both flags and the 1300 by 800 frame at (279, 97) from before the
        // first dock.
        ASSERT_TRUE(app::restore_lumivane_window(host, bounds));
        const auto& w = host.windows["main"];
        EXPECT_EQ(w.maximized, c.maximized);
        EXPECT_EQ(w.always_on_top, c.on_top);
        EXPECT_EQ(w.position, (Point{279, 97}));
        EXPECT_EQ(w.size, (Extent{1300, 800}));
        EXPECT_TRUE(w.decorations);
    }
}

TEST(SidecarDock, AFailedFrameReadSavesNothingAndDocks) {
    for (const char* op : {"outer_position", "inner_size"}) {
        test::FakeWindowHost host;
        host.add("main");
        host.failing.insert(op);
        MainWindowRestoreBounds bounds;
        // Docking still succeeds; only saving the frame is skipped.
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
    // Docking reaches set_maximized on a freshly added window, so its failure is reported, while
    // the restore never calls it for such a window.
    const Case cases[] = {
        {"current_monitor", "Could not read monitor: monitor query failed", nullptr},
        {"set_maximized", "Could not un-maximise LumiVane: set_maximized failed",
         "set_maximized:main"},
        {"set_decorations", "Could not hide LumiVane window controls: set_decorations failed",
         "set_decorations:main"},
        {"set_min_size", "Could not update LumiVane resize floor: set_min_size failed",
         "set_min_size:main"},
        {"set_resizable", "Could not lock LumiVane sidecar size: set_resizable failed",
         "set_resizable:main"},
        {"set_size", "Could not resize LumiVane sidecar: set_size failed", "set_size:main"},
        {"set_position", "Could not position LumiVane sidecar: set_position failed",
         "set_position:main"},
        {"set_always_on_top", "Could not keep LumiVane sidecar on top: set_always_on_top failed",
         "set_always_on_top:main"},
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
        // A current_monitor failure leaves the log empty; for every other step the log ends at the
        // one that failed.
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

TEST(WindowCommands, DockAndRestoreThroughTheCommandTable) {
    test::FakeWindowHost host;
    host.add("main", {10, 10}, {1360, 860});
    platform::Services services{.windows = &host};
    auto call = [&](const char* name, json args = json::object()) {
        return test::call_command(name, args, services);
    };
    EXPECT_EQ(call("start_sidecar_drag"), json(nullptr));
    EXPECT_EQ(call("dock_product_tour_sidecar", {{"side", "left"}, {"guided", true}}),
              json(nullptr));
    // Docking left gives x at the 10 point margin and y at (1600 - 560) / 2 = 520.
    EXPECT_EQ(host.windows["main"].position, (Point{10, 520}));
    // The restore consumes what the docking saved in the table's restore bounds.
    EXPECT_EQ(call("restore_lumivane_window"), json(nullptr));
    EXPECT_EQ(host.windows["main"].position, (Point{10, 10}));

    // Without the desktop app's windows the commands say so instead of crashing.
    for (const char* name : {"start_sidecar_drag", "dock_product_tour_sidecar"})
        EXPECT_FALSE(test::call_command(name, json::object({{"side", "left"}}))) << name;
}
