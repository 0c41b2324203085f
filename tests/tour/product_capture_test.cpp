/*
 * Tests the product-capture commands, called by name through the command table with a
 * platform::Services that holds only the hosts each test needs. Prepare lets the picker reach
 * other windows: it turns off main's always-on-top, closes tour markers and hides the other
 * floating windows. Finish restores only what prepare recorded, and only once. Both commands
 * refuse to run without a main window. The desktop-window commands turn what a
 * platform::ProductWindows returns into the JSON the frontend reads, or report that no such
 * service is present.
 */
#include "platform/product_windows.hpp"
#include "support/call_command.hpp"
#include "support/fake_window_host.hpp"
#include "tour/product_capture.hpp"

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

// Every command in this file takes no arguments, so each call gets this empty JSON object.
json no_args() {
    return json::object();
}

} // namespace

TEST(ProductCapturePicker, FloatingWindowsStepAsideAndTheCueBarComesBack) {
    test::FakeWindowHost host;
    // Main starts always-on-top so the test can see prepare turn the flag off and finish turn it
    // back on.
    host.add("main").always_on_top = true;
    host.add("tour-cue-bar");
    host.add("camera-bubble").visible = false; // hidden already: stays hidden
    // Windows named tour-marker-… are closed rather than hidden, so after prepare they are gone
    // from the host map entirely.
    host.add("tour-marker-1");
    host.add("tour-marker-target");
    platform::Services services{.windows = &host};

    ASSERT_TRUE(test::call_command("prepare_product_capture_picker", no_args(), services));
    EXPECT_FALSE(host.windows.at("main").always_on_top);
    EXPECT_FALSE(host.windows.count("tour-marker-1"));
    EXPECT_FALSE(host.windows.count("tour-marker-target"));
    EXPECT_FALSE(host.windows.at("tour-cue-bar").visible);
    EXPECT_FALSE(host.windows.at("camera-bubble").visible);

    ASSERT_TRUE(test::call_command("finish_product_capture_picker", no_args(), services));
    // Finish shows only the windows prepare itself hid, so camera-bubble, which was already
    // hidden, stays hidden.
    EXPECT_TRUE(host.windows.at("main").always_on_top);
    EXPECT_TRUE(host.windows.at("tour-cue-bar").visible);
    EXPECT_FALSE(host.windows.at("camera-bubble").visible);
    EXPECT_FALSE(host.windows.count("tour-marker-1")) << "markers are not brought back";

    // The list was emptied: a second finish shows nothing again.
    ASSERT_TRUE(host.hide("tour-cue-bar"));
    ASSERT_TRUE(test::call_command("finish_product_capture_picker", no_args(), services));
    EXPECT_FALSE(host.windows.at("tour-cue-bar").visible);
}

TEST(ProductCapturePicker, AWindowClosedMeanwhileOrFailingIsSkipped) {
    test::FakeWindowHost host;
    host.add("main");
    host.add("tour-cue-bar");
    host.add("camera-bubble");
    platform::Services services{.windows = &host};
    ASSERT_TRUE(test::call_command("prepare_product_capture_picker", no_args(), services));
    // The cue bar is closed between the two commands and set_always_on_top is made to fail, yet
    // finish still succeeds and goes on to show camera-bubble.
    ASSERT_TRUE(host.close("tour-cue-bar"));
    host.failing = {"set_always_on_top"};
    ASSERT_TRUE(test::call_command("finish_product_capture_picker", no_args(), services));
    EXPECT_FALSE(host.windows.count("tour-cue-bar"));
    EXPECT_TRUE(host.windows.at("camera-bubble").visible);

    // A window that cannot be hidden is not remembered; the others still are.
    host.add("tour-cue-bar");
    // Hide and close now fail, so prepare can neither hide the new cue bar nor close
    // tour-marker-2, yet it still returns success.
    host.failing = {"hide", "close"};
    host.add("tour-marker-2");
    ASSERT_TRUE(test::call_command("prepare_product_capture_picker", no_args(), services));
    EXPECT_TRUE(host.windows.count("tour-marker-2"));
    host.failing.clear();
    // The call log is emptied so that only finish's calls are counted; no show of the cue bar
    // means prepare never recorded it.
    host.calls.clear();
    ASSERT_TRUE(test::call_command("finish_product_capture_picker", no_args(), services));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "show:tour-cue-bar"), 0);
}

TEST(ProductCapturePicker, NeedsTheMainWindow) {
    test::FakeWindowHost host;
    host.add("tour-cue-bar");
    platform::Services services{.windows = &host};
    for (const char* command :
         {"prepare_product_capture_picker", "finish_product_capture_picker"}) {
        auto r = test::call_command(command, no_args(), services);
        ASSERT_FALSE(r) << command;
        // Both commands give the same error, and the cue bar is still visible afterward, so the
        // check for main comes before any window is touched.
        EXPECT_EQ(r.error(), "LumiVane window is not available.");
    }
    EXPECT_TRUE(host.windows.at("tour-cue-bar").visible);
}

// A stand-in for the desktop's windows.
class FakeProductWindows : public platform::ProductWindows {
  public:
    std::vector<platform::ProductWindow> windows;
    std::optional<platform::ProductWindowFrame> current;
    Result<std::vector<platform::ProductWindow>> list() override { return windows; }
    Result<std::optional<platform::ProductWindowFrame>>
    frame(platform::DesktopWindowId id) override {
        // Only window 7 has a frame; any other id yields an empty optional, which the command
        // returns as JSON null for id 8.
        if (id != 7)
            return std::optional<platform::ProductWindowFrame>{};
        return current;
    }
    std::string capture_blocked_text() const override { return "blocked here"; }
};

TEST(ProductCapturePicker, DesktopWindowsReachTheFrontend) {
    FakeProductWindows desktop;
    desktop.windows = {{7, "notes.txt - Editor", "Editor"}};
    // The negative x of −5 must reach the JSON unchanged, because a window can sit partly off the
    // left edge.
    desktop.current = platform::ProductWindowFrame{-5, 20, 300, 200, 1920, 1080, true};
    platform::Services services{.product_windows = &desktop};

    // With a product_windows service present, ownPicker is true and captureBlocked carries the
    // service's own text.
    EXPECT_EQ(*test::call_command("product_capture_platform", no_args(), services),
              (json{{"ownPicker", true}, {"captureBlocked", "blocked here"}}));
    EXPECT_EQ(*test::call_command("list_product_windows", no_args(), services),
              json::parse(R"([{"windowId":7,"title":"notes.txt - Editor","appName":"Editor"}])"));
    EXPECT_EQ(
        *test::call_command("product_window_frame", json::object({{"windowId", 7u}}), services),
        json::parse(R"({"x":-5,"y":20,"width":300,"height":200,"screenWidth":1920,
                              "screenHeight":1080,"visible":true})"));
    EXPECT_EQ(
        *test::call_command("product_window_frame", json::object({{"windowId", 8u}}), services),
        json());

    // Where the web view offers its own picker there is no list.
    platform::Services none{};
    // With no service, ownPicker is false, captureBlocked is null and listing windows fails.
    EXPECT_EQ(*test::call_command("product_capture_platform", no_args(), none),
              (json{{"ownPicker", false}, {"captureBlocked", nullptr}}));
    EXPECT_FALSE(test::call_command("list_product_windows", no_args(), none));
}
