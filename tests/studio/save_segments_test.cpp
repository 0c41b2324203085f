/*
 * Exercises the command that stores hand-edited narration segments for a saved take, both through
 * the command table and by direct call. Each test runs under a TempHome and follows the order the
 * code needs: save a take, optionally save its timeline, then save segments. The tests then check
 * the response fields and their order, the script and segment files written beside the take, the
 * refusals that write nothing, and how windows are clamped to the take's length. The take's bytes
 * are a real WebM, generated once by ffmpeg and shared by every test.
 */
#include "core/files.hpp"
#include "core/process.hpp"
#include "recording/library.hpp"
#include "studio/segmentation.hpp"
#include "support/call_command.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// A 12-second take as the compositor would hand it over: WebM made by ffmpeg.
std::string twelve_second_take() {
    // The static lambda runs once per process, so ffmpeg is invoked only for the first test that
    // needs a take. If ffmpeg fails, the EXPECT records the failure and every caller gets an empty
    // string, because value_or("") turns a failed read into empty bytes.
    static const std::string bytes = [] {
        auto dir = files::TempDir::create("lumivane-take-");
        fs::path out = dir->path() / "take.webm";
        auto r = process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=duration=12:size=64x48:rate=5", "-f", "lavfi", "-i",
                               "sine=frequency=300:duration=12", "-c:v", "libvpx", "-c:a",
                               "libopus", "-shortest", out.string()});
        EXPECT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
        return files::read(out).value_or("");
    }();
    return bytes;
}

// Commands receive file data as a JSON array of byte values. The unsigned char cast keeps bytes
// above 127 in the range 0 to 255 instead of turning them negative.
json byte_array(const std::string& bytes) {
    json a = json::array();
    for (char c : bytes)
        a.push_back(static_cast<unsigned char>(c));
    return a;
}

json segments_json(std::vector<StudioScriptSegment> list) {
    return to_json(list);
}

// Builds a segment carrying the default timeline event, so any event it holds after saving came
// from the command, not from the test.
StudioScriptSegment seg(std::uint64_t step, std::uint64_t start, std::uint64_t end,
                        std::string text) {
    StudioScriptSegment s;
    s.id = segment_id(step);
    s.step_number = step;
    s.time_window = {start, end};
    s.event = {"timeline", "Natural narration beat", "none", std::nullopt};
    s.revised_script = std::move(text);
    return s;
}

} // namespace

TEST(SaveNarrationSegments, SaveTakeTimelineAndSegmentsThroughTheTable) {
    test::TempHome home;
    auto saved = test::call_command(
        "save_recording", {{"fileName", "lumivane-product-tour-2026-12-10T23-20-19-123Z.webm"},
                           {"data", byte_array(twelve_second_take())}});
    ASSERT_TRUE(saved) << saved.error();
    std::string take = (*saved)["path"];

    // the timeline carries no duration: the take itself is probed
    json metadata = {{"version", 1},
                     {"app", "LumiVane"},
                     {"recordingMode", "tour"},
                     {"events",
                      {{{"type", "recording-start"}, {"label", "Recording started"}, {"atMs", 0}},
                       {{"type", "marker"},
                        {"label", "Open settings"},
                        {"atMs", 4000},
                        {"detail", {{"x", 0.25}, {"y", 0.75}}}}}}};
    auto timeline = test::call_command("save_recording_metadata",
                                       {{"recordingPath", take}, {"metadata", metadata}});
    ASSERT_TRUE(timeline) << timeline.error();

    // The segments are passed out of step order and one text is padded. The expected script puts
    // step 1 first and joins the trimmed texts with a blank line.
    std::vector<StudioScriptSegment> edited{seg(2, 4000, 12000, "  Then open the settings. "),
                                            seg(1, 0, 4000, "Start on the dashboard.")};
    auto r =
        test::call_command("save_recording_narration_segments",
                           {{"recordingPath", take}, {"studioSegments", segments_json(edited)}});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : r->items())
        keys.push_back(k);
    // This pins the key order of the response as well as its contents, so the command must build
    // the object in exactly this order.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"polishedScript", "studioSegments", "polishedScriptPath",
                                        "studioSegmentsPath", "message"}));
    EXPECT_EQ((*r)["polishedScript"], "Start on the dashboard.\n\nThen open the settings.");
    EXPECT_EQ((*r)["message"], "Timeline script saved for this recording.");
    // The returned paths are compared as plain strings against the canonical folder, so the
    // command is expected to report canonical paths.
    fs::path folder = fs::canonical(fs::path(take).parent_path());
    EXPECT_EQ((*r)["studioSegmentsPath"], (folder / "studio-segments.json").string());
    EXPECT_EQ((*r)["polishedScriptPath"], (folder / "studio-script.txt").string());
    EXPECT_EQ(files::read(folder / "studio-script.txt").value(),
              "Start on the dashboard.\n\nThen open the settings.");

    // The lookup uses a file name that was never saved in that folder, which shows that stored
    // segments are found by the take's folder, not by its file name.
    auto stored = read_studio_segments_if_exists(folder / "rough-video.webm");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].revised_script, "Start on the dashboard.");
    EXPECT_EQ(stored[1].pacing, (StudioSegmentPacing{116, 400, 17})); // 8 s, last segment
    EXPECT_EQ(stored[0].pacing.pause_after_ms, 450u);
    EXPECT_EQ(segments_json(stored), (*r)["studioSegments"]);
}

TEST(SaveNarrationSegments, Refusals) {
    test::TempHome home;
    auto take = recording::save_recording("t.webm", twelve_second_take());
    ASSERT_TRUE(take);
    // Giving the timeline a durationMs means the duration here comes from the timeline, whereas
    // the first test leaves it to probing.
    ASSERT_TRUE(recording::save_recording_metadata(take->path, json{{"durationMs", 12000}}));
    struct Case {
        const char* name;
        std::vector<StudioScriptSegment> segments;
        std::string error;
    };
    // With no timeline events there is a single fallback window, from 0 to 12000 ms. In the second
    // case the step-5 segment is repaired into that window but its text is blank, and the step-6
    // segment has no second window to be repaired from, so its text is lost.
    const Case cases[] = {
        {"blank texts",
         {seg(1, 0, 6000, "  "), seg(2, 6000, 12000, "\n")},
         "Enter revised script text in at least one segment."},
        // an empty first window is repaired from the timeline, so the text still counts
        {"repaired window, blank text elsewhere",
         {seg(5, 3000, 3000, ""), seg(6, 9000, 9000, "Text.")},
         "Enter revised script text in at least one segment."},
        {"nothing given: fallback has no text",
         {},
         "Enter revised script text in at least one segment."},
    };
    for (const auto& c : cases) {
        auto r = test::call_command(
            "save_recording_narration_segments",
            {{"recordingPath", take->path}, {"studioSegments", segments_json(c.segments)}});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // None of the refused calls may leave a segments file behind.
    EXPECT_FALSE(fs::exists(fs::path(take->folder_path) / "studio-segments.json"));

    // This path lies directly under the home, outside any saved take's folder, so it is rejected
    // before the segments are looked at.
    auto outside = test::call_command(
        "save_recording_narration_segments",
        {{"recordingPath", (home.path() / "x.webm").string()}, {"studioSegments", json::array()}});
    EXPECT_EQ(outside.error(), "Recording file is not available.");
    // A segment with only an id fails to parse, and the error names the offending argument.
    auto malformed = test::call_command(
        "save_recording_narration_segments",
        {{"recordingPath", take->path}, {"studioSegments", json::array({{{"id", "x"}}})}});
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().starts_with("invalid args `studioSegments`"))
        << malformed.error();
}

TEST(SaveNarrationSegments, UnreadableTakeWithoutDurationWritesNothing) {
    test::TempHome home;
    auto take = recording::save_recording("t.webm", "not a video");
    ASSERT_TRUE(take);
    auto r = save_recording_narration_segments(take->path, {seg(1, 0, 1000, "Hi.")});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not determine recording duration. FFprobe reported: "))
        << r.error();
    // The failed save still leaves a timeline.json holding "{}", so the default timeline is
    // written before the duration check fails.
    EXPECT_FALSE(fs::exists(fs::path(take->folder_path) / "studio-segments.json"));
    // the missing timeline was created from the empty default
    EXPECT_EQ(files::read(fs::path(take->folder_path) / "timeline.json").value(), "{}");
}

// Windows are kept inside the take when they are saved: one past the end is cut there,
// and one that starts after the end is repaired from the timeline like an empty one.
TEST(SaveNarrationSegments, WindowsAreKeptInsideTheTake) {
    test::TempHome home;
    auto take = recording::save_recording("t.webm", twelve_second_take());
    ASSERT_TRUE(take);
    ASSERT_TRUE(recording::save_recording_metadata(take->path, json{{"durationMs", 12000}}));
    // Segment 1 ends far past the take and segment 2 ends near 10^13 ms; both are cut at the end.
    // Segment 3 starts after the end and, like an empty window, needs a fallback window that this
    // eventless timeline may not have.
    auto r = save_recording_narration_segments(
        take->path, {seg(1, 0, 600'000, "One."), seg(2, 6000, 10'000'000'000'000ull, "Two."),
                     seg(3, 50'000, 90'000, "Three.")});
    ASSERT_TRUE(r) << r.error();
    // (the third is kept only where the timeline has a third window to repair it from)
    ASSERT_GE(r->studio_segments.size(), 2u);
    // The take lasts as long as the longer of its file (12 s and a few ms) and its timeline.
    const std::uint64_t end = r->studio_segments[0].time_window.end_ms;
    EXPECT_GE(end, 12'000u);
    EXPECT_LE(end, 12'100u);
    for (const auto& s : r->studio_segments) {
        SCOPED_TRACE(s.id);
        EXPECT_LT(s.time_window.start_ms, s.time_window.end_ms);
        EXPECT_LE(s.time_window.end_ms, end);
    }
    EXPECT_EQ(r->studio_segments[0].time_window, (StudioSegmentTimeWindow{0, end}));
    EXPECT_EQ(r->studio_segments[1].time_window, (StudioSegmentTimeWindow{6000, end}));
    // Reading back by the take's own path returns exactly what the save returned.
    EXPECT_EQ(read_studio_segments_if_exists(take->path), r->studio_segments);
}
