/*
 * Exercises the tour marker functions against in-memory fakes: FakePointer supplies the pointer
 * position, the window list and two display ids, and records cursor-visibility and activation
 * calls; RecordingSink records emitted events; FakeWindowHost stands in for the window system. The
 * tests cover choosing a display and a source window for a marker point, sizing and placing the
 * bubble, opening the marker, target and overlay windows, cursor hiding that repeated requests do
 * not repeat, and the command path without desktop services.
 */
#include "support/call_command.hpp"
#include "support/fake_window_host.hpp"
#include "tour/markers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace lumivane;
using platform::Monitor;
using platform::ScreenWindow;

namespace {

// The pointer starts at (100, 100); x and y are atomics because the guided-overlay test writes
// them while the overlay's follower polls location().
struct FakePointer : platform::PointerService {
    std::atomic<int> x{100}, y{100};
    std::vector<ScreenWindow> windows;
    // When set, windows_front_to_back fails, so the test can check that the marker source falls
    // back to the whole display.
    bool list_fails = false;
    std::vector<std::pair<unsigned long, bool>> visibility; // (display, visible)
    std::vector<int> activated;

    Result<platform::Point> location() override { return platform::Point{x, y}; }
    Result<std::vector<ScreenWindow>> windows_front_to_back() override {
        if (list_fails)
            return fail("no window list");
        return windows;
    }
    // Always two displays, 0 and 1, so one cursor-visibility change is recorded twice, once per
    // display.
    Result<std::vector<unsigned long>> active_displays() override {
        return std::vector<unsigned long>{0, 1};
    }
    Status set_cursor_visible(unsigned long display, bool visible) override {
        visibility.emplace_back(display, visible);
        return {};
    }
    Status activate_application(int pid) override {
        activated.push_back(pid);
        return {};
    }
};

struct RecordingSink : platform::EventSink {
    // The target is "*" when an event is emitted without a target.
    std::vector<std::tuple<std::string, std::string, json>> sent; // (target, event, payload)
    void emit(const std::string& event, const json& payload,
              const std::optional<std::string>& target) override {
        sent.emplace_back(target.value_or("*"), event, payload);
    }
};

// Only the rectangle, owner name and pid are set; the tests change layer and alpha themselves
// where they need them.
ScreenWindow window(double x, double y, double w, double h, std::string owner, int pid = 7) {
    ScreenWindow out;
    out.x = x, out.y = y, out.width = w, out.height = h;
    out.owner_name = std::move(owner);
    out.owner_pid = pid;
    return out;
}

} // namespace

TEST(TourMarkers, TheDisplayHoldingThePointerIsChosenInPoints) {
    test::FakeWindowHost host;
    host.add("main");
    // A scaled main display and a second display to its left, at negative x.
    host.displays = {{"main", {0, 0}, {2880, 1800}, 2.0}, {"left", {-1920, 0}, {1920, 1080}, 1.0}};
    FakePointer pointer;
    // -300 lies in the left display's span [-1920, 0), so that display is expected.
    auto left = tour::marker_point_for_cursor(host, pointer, -300, 500, "#112233", 64);
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(left->monitor_x, -1920);
    EXPECT_EQ(left->monitor_width, 1920u);
    // No window under the pointer: the display is the source.
    EXPECT_EQ(left->source_x, -1920);
    EXPECT_EQ(left->source_height, 1080u);
    // The main display is 2880x1800 pixels at scale 2.0, which is 1440x900 points, so (1439, 899)
    // is its last point.
    auto main = tour::marker_point_for_cursor(host, pointer, 1439, 899, "#112233", 64);
    EXPECT_EQ(main->monitor_width, 1440u) << "pixels divided by the scale";
    EXPECT_EQ(main->monitor_height, 900u);
    // The right and bottom edges belong to the next display; outside them all: the first.
    auto outside = tour::marker_point_for_cursor(host, pointer, 1440, 100, "#112233", 64);
    // x = 1440 falls inside neither display, so the first display in the list is expected.
    EXPECT_EQ(outside->monitor_x, 0);
    EXPECT_EQ(outside->monitor_width, 1440u);

    // The expected JSON fixes the key order and the types: radius is a double (64.0), while the
    // coordinates and sizes are integers.
    EXPECT_EQ(tour::to_json(*left).dump(),
              R"({"cursorX":-300,"cursorY":500,"monitorX":-1920,"monitorY":0,)"
              R"("monitorWidth":1920,"monitorHeight":1080,"sourceX":-1920,"sourceY":0,)"
              R"("sourceWidth":1920,"sourceHeight":1080,"radius":64.0,"color":"#112233"})");
}

TEST(TourMarkers, TheSourceIsTheFrontApplicationWindowThatIsNotLumiVanes) {
    // Front to back, the first four windows all cover (100, 100) but are expected to be skipped:
    // LumiVane's own window, a window on layer 20, one with alpha 0.04, and one only 79.4 points
    // wide.
    ScreenWindow own = window(0, 0, 800, 600, "LumiVane");
    ScreenWindow layered = window(0, 0, 800, 600, "Panel");
    layered.layer = 20;
    ScreenWindow clear = window(0, 0, 800, 600, "Ghost");
    clear.alpha = 0.04;
    ScreenWindow small = window(90, 90, 79.4, 200, "Tiny");
    ScreenWindow product = window(50.4, 60.6, 500.2, 400, "Browser", 4242);
    ScreenWindow behind = window(0, 0, 1000, 1000, "Editor");
    const std::vector<ScreenWindow> list = {own, layered, clear, small, product, behind};
    auto found = tour::source_window_at(list, 100, 100);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->owner_name, "Browser");
    // The fractional rectangle is expected as whole points: 50.4 gives 50, 60.6 gives 61, 500.2
    // gives 500.
    const auto r = tour::window_rect(*found);
    EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}),
              (std::array<long long, 4>{50, 61, 500, 400}));
    // Past the product's right edge the window behind it is found; with only LumiVane's
    // own window there is none.
    EXPECT_EQ(tour::source_window_at(list, 550, 100)->owner_name, "Editor");
    EXPECT_FALSE(tour::source_window_at({own}, 100, 100));

    test::FakeWindowHost host;
    host.add("main");
    FakePointer pointer;
    pointer.windows = list;
    // No displays are set on this host, so its default display is used, and the window list makes
    // the browser the source.
    auto point = tour::marker_point_for_cursor(host, pointer, 100, 100, "#1fcfc6", 64);
    EXPECT_EQ(point->source_x, 50);
    EXPECT_EQ(point->source_width, 500u);
    pointer.list_fails = true;
    point = tour::marker_point_for_cursor(host, pointer, 100, 100, "#1fcfc6", 64);
    EXPECT_EQ(point->source_width, 2560u) << "an unreadable list leaves the display";
}

TEST(TourMarkers, TheBubbleSitsBesideThePointerInsideTheDisplay) {
    tour::MarkerPoint p;
    p.monitor_width = 1000;
    p.monitor_height = 800;
    p.cursor_x = 500;
    p.cursor_y = 400;
    struct Case {
        double radius, side;
    };
    // Side by radius: radius 72 gives 216, three times the radius; the clamped radii 180 and 500
    // both give 420, the largest side, and the clamped radius 1 gives 12.
    for (auto [radius, side] :
         {Case{tour::clamp_marker_radius(1), 12}, Case{72, 216},
          Case{tour::clamp_marker_radius(180), 420}, Case{tour::clamp_marker_radius(500), 420}}) {
        p.radius = radius;
        EXPECT_DOUBLE_EQ(tour::marker_frame(p).side, side) << radius;
    }
    EXPECT_EQ(tour::clamp_marker_radius(std::nullopt), 72);

    // Right of the pointer by 0.265 d + 5 (d = 216: 62.24), centred on it vertically.
    p.radius = 72;
    auto f = tour::marker_frame(p);
    EXPECT_DOUBLE_EQ(f.x + f.side / 2, 500 + 62.24);
    EXPECT_DOUBLE_EQ(f.y + f.side / 2, 400);
    // 10 points from the right edge: left of the pointer.
    p.cursor_x = 990;
    f = tour::marker_frame(p);
    EXPECT_DOUBLE_EQ(f.x + f.side / 2, 990 - 62.24);
    // Near the top, kept inside the display.
    p.cursor_y = 5;
    // Centred on y = 5, the 216-point bubble would start at 5 - 108 = -103, so it is expected to
    // be clamped to the display's top, 0.
    EXPECT_DOUBLE_EQ(tour::marker_frame(p).y, 0);
    // A display at negative x: the same rule in its own frame.
    p.monitor_x = -1000;
    p.cursor_x = -995;
    f = tour::marker_frame(p);
    EXPECT_DOUBLE_EQ(f.x + f.side / 2, -995 + 62.24);
}

TEST(TourMarkers, ShowingAMarkerOpensItsWindowSendsBothEventsAndReturnsToTheProduct) {
    test::FakeWindowHost host;
    host.add("main");
    RecordingSink sink;
    FakePointer pointer;
    pointer.windows = {window(0, 0, 1200, 900, "Browser", 4242)};
    // No colour and radius 500: the payload checks below expect the default colour #1fcfc6 and the
    // radius clamped to 180, which is also why the window is 420 wide.
    ASSERT_TRUE(tour::show_tour_marker_at(host, sink, pointer, 300, 200, std::nullopt, 500.0));
    std::string label;
    // The marker window's label has a generated suffix after "tour-marker-", so it is found by its
    // prefix.
    for (const auto& [l, w] : host.windows)
        if (l.starts_with("tour-marker-"))
            label = l;
    ASSERT_FALSE(label.empty());
    const auto& w = host.windows.at(label);
    EXPECT_EQ(w.spec.page, "tour-marker.html");
    EXPECT_EQ(w.spec.title, "LumiVane Tour Marker");
    EXPECT_EQ(w.spec.width, 420);
    EXPECT_FALSE(w.spec.focused);
    EXPECT_TRUE(w.ignore_mouse && w.visible);
    // The expected order is the pulse event to the marker window first, then tour-marker-added to
    // main.
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(std::get<0>(sink.sent[0]), label);
    EXPECT_EQ(std::get<1>(sink.sent[0]), "pulse-marker");
    EXPECT_EQ(std::get<0>(sink.sent[1]), "main");
    EXPECT_EQ(std::get<1>(sink.sent[1]), "tour-marker-added");
    const json& payload = std::get<2>(sink.sent[1]);
    EXPECT_EQ(payload["color"], "#1fcfc6");
    EXPECT_EQ(payload["radius"], 180.0);
    EXPECT_EQ(payload["sourceWidth"], 1200);
    // After showing, the application that owns the window under the pointer (pid 4242) is expected
    // to be activated, so focus goes back to it.
    EXPECT_EQ(pointer.activated, std::vector<int>{4242});

    // Without the main window nothing is shown.
    host.windows.erase("main");
    auto r = tour::show_tour_marker_at(host, sink, pointer, 300, 200, "#ff0000", 10.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "LumiVane window is not available.");
    host.add("main");
    // Main is back but there are no displays, so the display lookup is now the step that fails.
    host.displays.clear();
    r = tour::show_tour_marker_at(host, sink, pointer, 300, 200, "#ff0000", 10.0);
    EXPECT_EQ(r.error(), "Could not find a display for the marker.");
}

TEST(TourMarkers, HidingThePointerTwiceAndShowingItOnceShowsIt) {
    FakePointer pointer;
    tour::CursorVisibility state;
    // The second hide adds no calls: two displays give two records for the hide, and the single
    // show adds two more, the last for display 1.
    ASSERT_TRUE(state.set_hidden(pointer, true));
    ASSERT_TRUE(state.set_hidden(pointer, true));
    EXPECT_EQ(pointer.visibility.size(), 2u) << "hidden once, on both displays";
    ASSERT_TRUE(state.set_hidden(pointer, false));
    EXPECT_EQ(pointer.visibility.back(), (std::pair<unsigned long, bool>{1, true}));
    EXPECT_EQ(pointer.visibility.size(), 4u);
    EXPECT_FALSE(state.hidden());
}

TEST(TourMarkers, AMarkerWindowIsShownWithoutTakingTheFocus) {
    test::FakeWindowHost host;
    // The window starts hidden, so the test can see it made visible, click-through and unfocused.
    host.add("tour-marker").visible = false;
    ASSERT_TRUE(tour::show_marker_window_without_focus(host, "tour-marker"));
    EXPECT_TRUE(host.windows["tour-marker"].visible);
    EXPECT_TRUE(host.windows["tour-marker"].ignore_mouse);
    EXPECT_FALSE(host.windows["tour-marker"].focused);
    // A HeadlessWindowHost has no window with this label, so the error text for a missing window
    // is checked.
    platform::HeadlessWindowHost none;
    EXPECT_EQ(tour::show_marker_window_without_focus(none, "tour-marker").error(),
              "Could not show tour marker: window tour-marker not found");
}

TEST(TourMarkers, TheMarkerTargetCoversTheDisplayOfTheMainWindow) {
    test::FakeWindowHost host;
    // Before main exists, arming fails with the same message as showing a marker.
    EXPECT_EQ(tour::arm_tour_marker(host).error(), "LumiVane window is not available.");
    host.add("main");
    host.displays = {{"d", {0, 0}, {2880, 1800}, 2.0}};
    ASSERT_TRUE(tour::arm_tour_marker(host));
    const auto& target = host.windows.at("tour-marker-target");
    EXPECT_EQ(target.spec.page, "tour-marker-target.html");
    // The target spans the main window's display in points: 2880 pixels at scale 2 give 1440.
    EXPECT_EQ(target.spec.width, 1440);
    EXPECT_TRUE(target.focused);
    // Arming again while the target exists is expected to succeed, and the target's size then
    // reads 2880x1800.
    ASSERT_TRUE(tour::arm_tour_marker(host));
    EXPECT_EQ(host.windows.at("tour-marker-target").size, (platform::Extent{2880, 1800}));
    ASSERT_TRUE(tour::close_tour_marker_target(host));
    // Closing twice succeeds both times, so closing a target that is already gone is not an error.
    ASSERT_TRUE(tour::close_tour_marker_target(host));
    EXPECT_FALSE(host.exists("tour-marker-target"));
    // A failing current_monitor query makes arming report the monitor error with its prefix.
    host.failing.insert("current_monitor");
    EXPECT_EQ(tour::arm_tour_marker(host).error(), "Could not read monitor: monitor query failed");
}

TEST(TourMarkers, TheGuidedOverlayFollowsThePointerUntilSwitchedOff) {
    using namespace std::chrono_literals;
    test::FakeWindowHost host;
    FakePointer pointer;
    tour::GuidedCursorOverlay overlay;
    // Window creation fails first, to check the error text and that the overlay stays off after a
    // failed start.
    host.failing.insert("create");
    EXPECT_EQ(overlay.set_enabled(host, pointer, true).error(),
              "Could not open guided cursor overlay: create failed");
    EXPECT_FALSE(overlay.enabled()) << "a failed start can be tried again";
    host.failing.clear();
    ASSERT_TRUE(overlay.set_enabled(host, pointer, true));
    const auto& spec = host.windows.at("guided-cursor-overlay").spec;
    EXPECT_EQ(spec.page, "guided-cursor.html");
    EXPECT_EQ(spec.width, 34);
    // The expected overlay position (638, 478) is the pointer's (640, 480) less 2 on each axis.
    pointer.x = 640;
    pointer.y = 480;
    // The follower's moves arrive as tasks for the window thread.
    for (int i = 0;
         i < 500 && host.windows.at("guided-cursor-overlay").position != platform::Point{638, 478};
         ++i) {
        // Each pass runs the moves posted so far, then waits 10 ms; at most 500 passes, about 5 s.
        host.run_posted();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(host.windows.at("guided-cursor-overlay").position, (platform::Point{638, 478}));
    ASSERT_TRUE(overlay.set_enabled(host, pointer, false));
    EXPECT_FALSE(host.exists("guided-cursor-overlay"));
    // The first run drains any move posted before the stop; the next run must find nothing, which
    // shows the follower no longer posts.
    host.run_posted();
    EXPECT_EQ(host.run_posted(), 0u) << "the follower has stopped";
}

TEST(TourMarkers, CommandsNeedTheDesktopServices) {
    // Called without the desktop services, the command is expected to refuse with this text.
    auto r = test::call_command("cursor_marker_position", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Tour markers and pointer services need the desktop app.");
}
