#include "main/commands.hpp"
#include "platform/event_sink.hpp"
#include "platform/pointer.hpp"
#include "support/call_command.hpp"
#include "support/fake_window_host.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace lumivane;

namespace {

// A pointer that counts how often it is read.
struct CountingPointer : platform::PointerService {
    std::atomic<int> reads{0};
    Result<platform::Point> location() override {
        ++reads;
        return platform::Point{300, 200};
    }
    Result<std::vector<platform::ScreenWindow>> windows_front_to_back() override {
        return std::vector<platform::ScreenWindow>{};
    }
    Result<std::vector<unsigned long>> active_displays() override {
        return std::vector<unsigned long>{0};
    }
    Status set_cursor_visible(unsigned long, bool) override { return {}; }
    Status activate_application(int) override { return {}; }
};

struct NullSink : platform::EventSink {
    void emit(const std::string&, const json&, const std::optional<std::string>&) override {}
};

Result<json> call(const cmd::Table& table, const std::string& name, const json& args,
                  platform::Services services) {
    return test::run_call(table, {name, args, cmd::Caller::Bridge, {.services = services}});
}

} // namespace

// What a command keeps between calls lives in the Subsystems the table was built on:
// two owners (two app instances, two --invoke calls, two tests) share nothing.
TEST(Subsystems, TablesBuiltOnDifferentOwnersShareNoState) {
    test::TempHome home; // the recordings folder of the streamed take below
    test::FakeWindowHost host;
    host.displays = {{"", {0, 0}, {2560, 1600}, 1.0}};
    host.add("main", {300, 200}, {1360, 860});
    host.add("tour-cue-bar");
    platform::Services services{.windows = &host};
    app::Subsystems first_owner, second_owner;
    const cmd::Table first = app::build_command_table(first_owner);
    const cmd::Table second = app::build_command_table(second_owner);

    // The picker hides the cue bar and remembers it in the first owner only.
    ASSERT_TRUE(call(first, "prepare_product_capture_picker", json::object(), services));
    EXPECT_FALSE(host.windows["tour-cue-bar"].visible);
    ASSERT_TRUE(call(second, "finish_product_capture_picker", json::object(), services));
    EXPECT_FALSE(host.windows["tour-cue-bar"].visible) << "the second owner hid nothing";
    ASSERT_TRUE(call(first, "finish_product_capture_picker", json::object(), services));
    EXPECT_TRUE(host.windows["tour-cue-bar"].visible);

    // The frame saved by docking is the first owner's: the second restores to the
    // centred default, the first to the saved frame.
    ASSERT_TRUE(call(first, "dock_product_tour_sidecar", {{"side", "left"}}, services));
    ASSERT_TRUE(call(second, "restore_lumivane_window", json::object(), services));
    EXPECT_NE(host.windows["main"].position, (platform::Point{300, 200}));
    ASSERT_TRUE(call(first, "dock_product_tour_sidecar", {{"side", "left"}}, services));
    ASSERT_TRUE(call(first, "restore_lumivane_window", json::object(), services));
    EXPECT_EQ(host.windows["main"].position, (platform::Point{300, 200}));

    // A streamed take is known only to the table it was begun on.
    auto begun = call(first, "begin_recording_stream",
                      {{"fileName", "owned.webm"}, {"metadata", json::object()}}, services);
    ASSERT_TRUE(begun) << begun.error();
    const json chunk = {
        {"streamId", (*begun)["streamId"]}, {"offset", 0}, {"data", json::parse("[1, 2, 3]")}};
    auto elsewhere = call(second, "append_recording_chunk", chunk, services);
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.error().find((*begun)["streamId"].get<std::string>()), std::string::npos)
        << elsewhere.error();
    EXPECT_EQ(call(first, "append_recording_chunk", chunk, services), json({{"size", 3}}));
}

// The guided pointer's follower belongs to its owner: when the owner goes the thread
// is joined, and neither the pointer nor the windows are touched afterwards.
TEST(Subsystems, TheGuidedPointerFollowerStopsWithItsOwner) {
    using namespace std::chrono_literals;
    test::FakeWindowHost host;
    host.add("main");
    CountingPointer pointer;
    NullSink events;
    platform::Services services{.windows = &host, .events = &events, .pointer = &pointer};
    auto owner = std::make_unique<app::Subsystems>();
    const cmd::Table table = app::build_command_table(*owner);
    ASSERT_TRUE(call(table, "set_guided_cursor_overlay_enabled", {{"enabled", true}}, services));
    for (int i = 0; i < 500 && pointer.reads < 3; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(pointer.reads, 3) << "the follower reads the pointer while it runs";

    owner.reset();
    const int reads = pointer.reads;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pointer.reads, reads) << "no follower outlives its owner";
    host.run_posted();
    EXPECT_EQ(host.run_posted(), 0u) << "and none posts window moves";
}
