#include "main/window_behaviour.hpp"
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
    bounds.save({200, 100}, {1100, 700});

    ASSERT_TRUE(app::restore_lumivane_window(host, bounds));
    const auto& w = host.windows["main"];
    EXPECT_TRUE(w.decorations);
    EXPECT_FALSE(w.sidecar_chrome);
    EXPECT_TRUE(w.buttons_visible);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_TRUE(w.resizable);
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
        {"set_always_on_top", nullptr}, // ignored
    };
    for (const auto& c : cases) {
        test::FakeWindowHost host;
        host.add("main");
        host.failing.insert(c.failing);
        MainWindowRestoreBounds bounds;
        auto r = app::restore_lumivane_window(host, bounds);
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

TEST(WindowOperations, ResizeFloorAndMarkerWithoutFocus) {
    test::FakeWindowHost host;
    host.add("main");
    host.add("tour-marker");
    ASSERT_TRUE(app::set_main_window_resize_floor(host, "main", false));
    EXPECT_FALSE(host.windows["main"].min_size);
    ASSERT_TRUE(app::set_main_window_resize_floor(host, "main", true));
    EXPECT_EQ(host.windows["main"].min_size, (Extent{420, 640}));
    host.windows["tour-marker"].visible = false;
    ASSERT_TRUE(app::show_marker_window_without_focus(host, "tour-marker"));
    EXPECT_TRUE(host.windows["tour-marker"].visible);
    EXPECT_TRUE(host.windows["tour-marker"].ignore_mouse);
    EXPECT_FALSE(host.windows["tour-marker"].focused);
    platform::HeadlessWindowHost none;
    EXPECT_EQ(app::show_marker_window_without_focus(none, "tour-marker").error(),
              "Could not show tour marker: window tour-marker not found");
}
