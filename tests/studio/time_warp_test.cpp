#include "core/files.hpp"
#include "core/process.hpp"
#include "platform/event_sink.hpp"
#include "recording/library.hpp"
#include "studio/segments.hpp"
#include "studio/time_warp.hpp"
#include "support/call_command.hpp"
#include "support/fake_speech_service.hpp"
#include "support/fixed_key_store.hpp"
#include "support/gappy_take.hpp"
#include "support/temp_home.hpp"
#include "support/tool_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// Every test here runs with a saved key.
struct FixedKeyStore : test::FixedKeyStore {
    FixedKeyStore() : test::FixedKeyStore("sk-fake-0123456789abcdefgh") {}
};

class RecordingSink final : public platform::EventSink {
  public:
    void emit(const std::string& event, const json& payload,
              const std::optional<std::string>& target) override {
        std::lock_guard lock(mutex_);
        if (event == kStudioVideoProgressEvent && !target)
            events_.push_back(payload);
    }
    std::vector<json> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<json> events_;
};

process::Output run_tool(const std::vector<std::string>& argv) {
    auto r = process::run(argv);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : process::Output{};
}

double probe_duration(const fs::path& path, const std::string& entry = "format=duration") {
    auto out = run_tool({"ffprobe", "-v", "error", "-show_entries", entry, "-of",
                         "default=noprint_wrappers=1:nokey=1", path.string()});
    return std::atof(out.out.c_str());
}

// A spoken clip as the speech service sends it: MP3, mono 24 kHz, speech from its first
// sample to its last.
struct Clip {
    std::string text;
    std::string mp3;
    double seconds = 0;
};

const std::vector<Clip>& clips() {
    static const std::vector<Clip> made = [] {
        const char* texts[] = {
            "Open the dashboard.",
            "Click the new project button at the top right of the screen.",
            "Type a name.",
            "Choose the template that fits your team and press continue to go on.",
            "Invite two colleagues.",
            "Save.",
            "The settings page lets you change the theme and the language of the app.",
            "Look at the chart.",
            "Drag the slider to the right.",
            "Export the report as a file and share it with the whole team today.",
            "Paste the link.",
            "That is all for today.",
        };
        auto dir = files::TempDir::create("lumivane-clips-");
        std::vector<Clip> out;
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            fs::path wav = dir->path() / (std::to_string(i) + ".wav");
            fs::path trimmed = dir->path() / (std::to_string(i) + "-trimmed.wav");
            fs::path mp3 = dir->path() / (std::to_string(i) + ".mp3");
            EXPECT_TRUE(
                run_tool({"espeak-ng", "-s", "175", "-w", wav.string(), texts[i]}).success());
            EXPECT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-af",
                                  "silenceremove=start_periods=1:start_threshold=-50dB,areverse,"
                                  "silenceremove=start_periods=1:start_threshold=-50dB,areverse",
                                  "-ar", "24000", "-ac", "1", trimmed.string()})
                            .success());
            EXPECT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", trimmed.string(), "-codec:a",
                                  "libmp3lame", "-b:a", "64k", mp3.string()})
                            .success());
            // The length of the sound itself (an MP3's own duration counts the encoder's
            // padding too).
            out.push_back({texts[i], files::read(mp3).value_or(""), probe_duration(trimmed)});
        }
        return out;
    }();
    return made;
}

// A take of `seconds` at 30 frames per second with a tone, as a WebM file.
void write_take(const fs::path& path, int seconds) {
    std::string d = std::to_string(seconds);
    auto out =
        run_tool({"ffmpeg", "-v",      "error",     "-y",
                  "-f",     "lavfi",   "-i",        "testsrc2=size=160x120:rate=30:duration=" + d,
                  "-f",     "lavfi",   "-i",        "sine=frequency=300:duration=" + d,
                  "-c:v",   "libvpx",  "-b:v",      "300k",
                  "-c:a",   "libopus", "-shortest", path.string()});
    ASSERT_TRUE(out.success()) << out.error_text();
}

StudioScriptSegment segment(std::size_t position, std::uint64_t start, std::uint64_t end,
                            std::string text) {
    StudioScriptSegment s;
    s.id = segment_id(position);
    s.step_number = position;
    s.time_window = {start, end};
    s.event = {"timeline", "Natural narration beat", "none", std::nullopt};
    s.revised_script = std::move(text);
    return s;
}

struct Take {
    fs::path video;
    json metadata;
};

Take make_take(int seconds) {
    fs::path folder = recording::ensure_recordings_dir().value() / "take-one";
    fs::create_directories(folder);
    Take take{folder / "rough-video.webm",
              {{"mode", "tour"}, {"durationMs", seconds * 1000}, {"events", json::array()}}};
    write_take(take.video, seconds);
    return take;
}

// Times (seconds) at which sound starts after a silence, read from the file's audio.
std::vector<double> sound_onsets(const fs::path& video) {
    auto out = run_tool({"ffmpeg", "-hide_banner", "-nostats", "-i", video.string(), "-map", "0:a",
                         "-af", "silencedetect=n=-40dB:d=0.2", "-f", "null", "-"});
    std::vector<double> onsets;
    std::regex pattern("silence_end: ([0-9.]+)");
    for (auto it = std::sregex_iterator(out.err.begin(), out.err.end(), pattern);
         it != std::sregex_iterator(); ++it)
        onsets.push_back(std::stod((*it)[1]));
    return onsets;
}

std::string input_text(const test::FakeRequest& request) {
    auto body = jsonio::parse(request.body);
    return body && body->contains("input") ? (*body)["input"].get<std::string>() : "";
}

} // namespace

TEST(TimeWarpRules, ProgressAndSegmentLengths) {
    // Segment i of n during "Mixing narration": 32 + round(i / n × 34), at most 66.
    const std::tuple<std::size_t, std::size_t, unsigned> progress[] = {
        {1, 12, 35}, {6, 12, 49}, {12, 12, 66}, {1, 1, 66}, {1, 0, 66}, {1, 4, 41}, {3, 8, 45}};
    for (auto [i, n, p] : progress)
        EXPECT_EQ(mixing_narration_progress(i, n), p) << i << "/" << n;
    EXPECT_EQ(studio_video_progress("r", "p", "m", 250).progress, 100);

    // Window, narration → length: silence fills short narration, the held frame long
    // narration, and within 0.04 s the shorter one wins.
    const std::tuple<double, double, double> lengths[] = {
        {8.0, 5.1, 8.0}, {4.0, 6.2, 6.2}, {4.0, 3.97, 3.97}, {4.0, 4.03, 4.0}, {2.0, 0.0, 2.0}};
    for (auto [w, d, t] : lengths)
        EXPECT_DOUBLE_EQ(warped_segment_seconds(w, d), t) << w << " " << d;
    EXPECT_EQ(frames_for_seconds(6.2, 30), 186u);
    EXPECT_EQ(frames_for_seconds(0.001, 30), 1u);
    EXPECT_DOUBLE_EQ(clamp_warp_ratio(20, 10), 2.0);
    EXPECT_DOUBLE_EQ(clamp_warp_ratio(50, 10), 3.5);
    EXPECT_DOUBLE_EQ(clamp_warp_ratio(1, 10), 0.35);
}

// Twelve segments of two seconds with clips shorter and longer than their windows: the
// final video lasts as long as its narration, and every clip starts on its window's
// first frame, read back from the file.
TEST(TimeWarpRender, TwelveSegmentsStayInSync) {
    test::TempHome home;
    test::FakeSpeechService service;
    const auto& spoken = clips();
    service.respond([&](const test::FakeRequest& request) {
        std::string text = input_text(request);
        for (const auto& c : spoken)
            if (c.text == text)
                return test::FakeAnswer{200, "OK", "audio/mpeg", c.mp3};
        return test::FakeAnswer{500, "Internal Server Error", "text/plain", "unknown words"};
    });
    struct ServiceAddress {
        explicit ServiceAddress(const std::string& url) {
            setenv("LUMIVANE_OPENAI_BASE_URL", url.c_str(), 1);
        }
        ~ServiceAddress() { unsetenv("LUMIVANE_OPENAI_BASE_URL"); }
    } address(service.base_url());

    Take take = make_take(24);
    std::vector<StudioScriptSegment> stored;
    for (std::size_t i = 0; i < spoken.size(); ++i)
        stored.push_back(segment(i + 1, i * 2000, (i + 1) * 2000, spoken[i].text));
    ASSERT_TRUE(write_studio_segments(take.video, stored));

    FixedKeyStore keys;
    // Generate Voice first: one request per clip.
    auto voiced = test::call_command("generate_studio_narration",
                                     {{"recordingPath", take.video.string()},
                                      {"polishedScript", studio_segments_script(stored)},
                                      {"voice", "openai:nova"},
                                      {"narrationStyle", "calm walkthrough"},
                                      {"narrationPacing", "deliberate"}},
                                     {.key_store = &keys});
    ASSERT_TRUE(voiced) << voiced.error();
    ASSERT_EQ(service.requests().size(), 12u);

    // The render speaks those very clips: no request at all.
    RecordingSink sink;
    const json args = {{"recordingPath", take.video.string()},
                       {"metadata", take.metadata},
                       {"polishedScript", " " + studio_segments_script(stored) + "\n"},
                       {"voice", "openai:nova"},
                       {"narrationStyle", "calm walkthrough"},
                       {"narrationPacing", "deliberate"},
                       {"narrationPath", nullptr}};
    auto result = test::call_command("regenerate_time_warp_video", args,
                                     {.events = &sink, .key_store = &keys});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(service.requests().size(), 12u);

    // What each segment should last: deliberate pacing pauses 0.45 s after each clip
    // (0.4 s after the last); 30 frames per second.
    std::vector<double> starts;
    std::uint64_t frames = 0;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        starts.push_back(double(frames) / 30.0);
        double pause = i + 1 == spoken.size() ? 0.4 : 0.45;
        frames += frames_for_seconds(warped_segment_seconds(2.0, spoken[i].seconds + pause), 30);
    }
    const double total = double(frames) / 30.0;

    fs::path folder = take.video.parent_path();
    // Generate Voice took the plain name; the render's files take the next ones.
    fs::path video = folder / "final-video-nova-calm-walkthrough-02.mp4";
    fs::path narration = folder / "studio-narration-nova-calm-walkthrough-02.mp3";
    EXPECT_EQ((*result)["outputPath"], video.string());
    EXPECT_EQ((*result)["narrationPath"], narration.string());
    EXPECT_EQ((*result)["message"], "Regenerated video with timed narration across 12 segments.");
    EXPECT_NEAR((*result)["videoDurationSeconds"].get<double>(), 24.0, 0.05);
    EXPECT_NEAR((*result)["narrationDurationSeconds"].get<double>(), total, 0.05);

    // Durations and frames read back from the files.
    EXPECT_NEAR(probe_duration(video), total, 0.05);
    EXPECT_NEAR(probe_duration(narration), total, 0.05);
    EXPECT_NEAR(probe_duration(video, "stream=duration"), total, 0.05); // both streams
    auto counted = run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                             "-show_entries", "stream=nb_read_frames", "-of",
                             "default=noprint_wrappers=1:nokey=1", video.string()});
    EXPECT_EQ(std::stoull(counted.out), frames);

    // Every clip after the first starts within one frame of its window's start.
    auto onsets = sound_onsets(video);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        auto nearest = std::min_element(onsets.begin(), onsets.end(), [&](double a, double b) {
            return std::abs(a - starts[i]) < std::abs(b - starts[i]);
        });
        ASSERT_NE(nearest, onsets.end());
        EXPECT_LE(std::abs(*nearest - starts[i]), 1.0 / 30.0)
            << "segment " << i + 1 << " starts at " << *nearest << ", expected " << starts[i];
    }

    // Progress in order, with the render's own percentages.
    std::vector<std::tuple<std::string, std::string, int>> expected = {
        {"Checking recording", "Checking the selected recording folder and saved metadata...", 5},
        {"Saving script", "Saving the reviewed script and selected voice settings...", 16},
        {"Finding voice", "Finding the studio voice settings and preparing narration audio...", 30},
        {"Finding source media", "Finding the rough video and reading its timing metadata...", 12},
        {"Preparing timeline", "Building the narration timing windows from the reviewed script...",
         22}};
    for (int i = 1; i <= 12; ++i)
        expected.emplace_back("Mixing narration",
                              "Creating voice audio and timing mix for segment " +
                                  std::to_string(i) + " of 12...",
                              int(mixing_narration_progress(std::size_t(i), 12)));
    expected.emplace_back("Mixing audio",
                          "Combining the studio voice segments into one narration file...", 70);
    expected.emplace_back("Mixing video",
                          "Combining the timed video segments into the final cut...", 76);
    expected.emplace_back("Saving metadata",
                          "Saving the final video details back to the recording...", 88);
    expected.emplace_back("Complete", "Final video with studio voice is ready.", 100);
    std::vector<std::tuple<std::string, std::string, int>> got;
    for (const auto& e : sink.events()) {
        EXPECT_EQ(e["recordingPath"], take.video.string());
        got.emplace_back(e["phase"], e["message"], e["progress"].get<int>());
    }
    EXPECT_EQ(got, expected);

    // The metadata keeps the settings and the remix record, in order.
    auto metadata = jsonio::parse(files::read(folder / "timeline.json").value()).value();
    EXPECT_EQ(metadata["narrationStyle"], "calm walkthrough");
    EXPECT_EQ(metadata["narrationPacing"], "deliberate");
    EXPECT_EQ(metadata["polishedScript"], studio_segments_script(stored));
    std::vector<std::string> keys_in_order;
    for (auto& [k, v] : metadata["remix"].items())
        keys_in_order.push_back(k);
    EXPECT_EQ(keys_in_order,
              (std::vector<std::string>{"outputPath", "narrationPath", "videoDurationSeconds",
                                        "narrationDurationSeconds", "warpRatio", "segmentCount",
                                        "strategy"}));
    EXPECT_EQ(metadata["remix"]["segmentCount"], 12);
    EXPECT_EQ(metadata["remix"]["strategy"], "dynamic-segment-freeze-pad");
    EXPECT_NEAR(metadata["remix"]["warpRatio"].get<double>(), total / 24.0, 0.01);
    EXPECT_EQ(files::read(folder / "studio-script.txt").value(), studio_segments_script(stored));

    // A second render takes new names and still asks for nothing.
    auto again = test::call_command("regenerate_time_warp_video", args, {.key_store = &keys});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(service.requests().size(), 12u);
    EXPECT_EQ((*again)["outputPath"],
              (folder / "final-video-nova-calm-walkthrough-03.mp4").string());

    // Nothing else is left beside the take (no working files, no partial media).
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"rough-video.webm", "timeline.json", "studio-segments.json",
                                     "studio-script.txt", "studio-clips",
                                     "studio-narration-nova-calm-walkthrough.mp3",
                                     narration.filename().string(), video.filename().string(),
                                     "studio-narration-nova-calm-walkthrough-03.mp3",
                                     "final-video-nova-calm-walkthrough-03.mp4"}));
}

// A segment's clip is asked for once, whichever button asks: after one segment's words
// change, Create Video voices that segment alone, and Generate Voice then speaks the
// clips the render made.
TEST(TimeWarpRender, AChangedSegmentIsVoicedAloneByEitherButton) {
    test::TempHome home;
    test::FakeSpeechService service;
    service.respond([](const test::FakeRequest&) {
        return test::FakeAnswer{200, "OK", "audio/mpeg", clips()[0].mp3};
    });
    struct ServiceAddress {
        explicit ServiceAddress(const std::string& url) {
            setenv("LUMIVANE_OPENAI_BASE_URL", url.c_str(), 1);
        }
        ~ServiceAddress() { unsetenv("LUMIVANE_OPENAI_BASE_URL"); }
    } address(service.base_url());

    Take take = make_take(6);
    std::vector<StudioScriptSegment> stored = {segment(1, 0, 2000, "Open the dashboard."),
                                               segment(2, 2000, 4000, "Pick a report."),
                                               segment(3, 4000, 6000, "Share it.")};
    FixedKeyStore keys;
    auto press = [&](const std::string& command) {
        EXPECT_TRUE(write_studio_segments(take.video, stored));
        json args = {{"recordingPath", take.video.string()},
                     {"polishedScript", studio_segments_script(stored)},
                     {"voice", "openai:nova"},
                     {"narrationStyle", "calm walkthrough"},
                     {"narrationPacing", "deliberate"}};
        if (command == "regenerate_time_warp_video") {
            args["metadata"] = take.metadata;
            args["narrationPath"] = nullptr;
        }
        auto result = test::call_command(command, args, {.key_store = &keys});
        EXPECT_TRUE(result) << command << ": " << (result ? "" : result.error());
        return service.requests().size();
    };
    EXPECT_EQ(press("regenerate_time_warp_video"), 3u);
    stored[1].revised_script = "Pick the weekly report.";
    EXPECT_EQ(press("regenerate_time_warp_video"), 4u) << "only the changed segment is voiced";
    EXPECT_EQ(press("generate_studio_narration"), 4u) << "Generate Voice speaks the render's clips";
    stored[2].revised_script = "Share it with the team.";
    EXPECT_EQ(press("generate_studio_narration"), 5u);
    EXPECT_EQ(press("regenerate_time_warp_video"), 5u) << "Create Video speaks Generate Voice's";
}

// A take folder whose video is only a name (for renders that stop before reading it).
static fs::path placeholder_take() {
    fs::path folder = recording::ensure_recordings_dir().value() / "take-one";
    fs::create_directories(folder);
    fs::path video = folder / "rough-video.webm";
    EXPECT_TRUE(files::write_atomic(video, "not really a video"));
    return video;
}

TEST(TimeWarpRender, EmptyScriptFailsAfterSavingSettings) {
    test::TempHome home;
    fs::path video = placeholder_take();
    fs::path folder = video.parent_path();
    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    std::vector<StudioVideoProgress> seen;
    context.progress = [&](const StudioVideoProgress& p) { seen.push_back(p); };
    auto result = regenerate_time_warp_video(
        {video, json{{"durationMs", 4000}}, "  \n", std::nullopt, std::nullopt, "crisp"}, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Review or enter a polished narration script before regenerating.");
    auto metadata = jsonio::parse(files::read(folder / "timeline.json").value()).value();
    EXPECT_EQ(metadata["narrationStyle"], "calm executive product walkthrough");
    EXPECT_EQ(metadata["narrationPacing"], "crisp");
    EXPECT_FALSE(metadata.contains("polishedScript"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].phase, "Checking recording");
}

// A render cut off by a killed app leaves its hidden output beside the take; the next
// render there removes it, but never the file of a render still being written.
TEST(TimeWarpRender, LeftoversOfAKilledRenderAreRemoved) {
    test::TempHome home;
    fs::path video = placeholder_take();
    fs::path folder = video.parent_path();
    fs::path left = folder / ".timewarp-Ab12Cd";
    ASSERT_TRUE(files::write_atomic(left, std::string(4096, 'x')));
    auto writing = files::SpoolFile::create(folder, "timewarp-");
    ASSERT_TRUE(writing) << writing.error();
    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    auto result = regenerate_time_warp_video(
        {video, json{{"durationMs", 4000}}, "", std::nullopt, std::nullopt, std::nullopt}, context);
    ASSERT_FALSE(result);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists((*writing)->path()));
}

// A render works in a hidden folder beside its take. One cut off by a killed app (its
// lock is free) goes, with its files, at the next render there and at the next start;
// the folder of a render still running stays.
TEST(TimeWarpRender, WorkingFoldersOfAKilledRenderAreRemoved) {
    test::TempHome home;
    fs::path video = placeholder_take();
    fs::path folder = video.parent_path();
    fs::path flat_folder = folder.parent_path();
    auto abandon = [](const fs::path& dir) {
        fs::path left = dir / (std::string(".") + std::string(kRenderWorkPrefix) + "Ab12Cd");
        fs::create_directory(left);
        EXPECT_TRUE(files::write_atomic(left / "timed-narration.pcm", std::string(65536, 'x')));
        return left;
    };
    fs::path beside_take = abandon(folder);
    auto running = files::WorkArea::create(folder, kRenderWorkPrefix);
    ASSERT_TRUE(running) << running.error();
    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    ASSERT_FALSE(regenerate_time_warp_video(
        {video, json{{"durationMs", 4000}}, "", std::nullopt, std::nullopt, std::nullopt},
        context));
    EXPECT_FALSE(fs::exists(beside_take));
    EXPECT_TRUE(fs::exists((*running)->path()));

    // At the start: in every take folder and beside flat recordings.
    abandon(folder);
    abandon(flat_folder);
    EXPECT_EQ(remove_abandoned_render_work(), 2u);
    EXPECT_TRUE(fs::exists((*running)->path()));
    running->reset();
    for (const auto& dir : {folder, flat_folder})
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".timewarp-work-"))
                << entry.path();
}

// A failing clip request ends the render with the service's message and leaves neither
// a narration nor a video behind.
TEST(TimeWarpRender, FailedClipLeavesNoMedia) {
    test::TempHome home;
    test::FakeSpeechService service;
    service.respond([](const test::FakeRequest& request) {
        if (input_text(request) == "Second.")
            return test::FakeAnswer{429, "Too Many Requests", "application/json",
                                    R"({"error":{"message":"Slow down."}})"};
        return test::FakeAnswer{200, "OK", "audio/mpeg", clips()[0].mp3};
    });
    Take take = make_take(4);
    ASSERT_TRUE(write_studio_segments(
        take.video, {segment(1, 0, 2000, "First."), segment(2, 2000, 4000, "Second.")}));
    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    context.config.base_url = service.base_url();
    auto result =
        regenerate_time_warp_video({take.video, take.metadata, "First.\n\nSecond."}, context);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("Slow down."), std::string::npos) << result.error();
    // A clip the render asks for itself is told about its own window (2 s of the 4 s take).
    auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    std::string instructions = jsonio::parse(requests[0].body).value()["instructions"];
    EXPECT_NE(instructions.find("Rough recording duration: 00:02 (2.0 seconds)."),
              std::string::npos)
        << instructions;
    for (const auto& entry : fs::directory_iterator(take.video.parent_path())) {
        std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".mp4") || name.ends_with(".mp3") || name.starts_with("."))
            << name;
    }
}

// A guided clean take is exported as it was recorded: no speech requests, ratio 1.0,
// no segments, the guided narration named in the remix record.
TEST(TimeWarpRender, GuidedCleanTakeIsExportedAsItIs) {
    test::TempHome home;
    test::FakeSpeechService service;
    Take take = make_take(3);
    take.metadata["guidedCleanTake"] = true;
    fs::path folder = take.video.parent_path();
    fs::path voice = folder / "studio-narration-coral.mp3";
    ASSERT_TRUE(files::write_atomic(voice, clips()[0].mp3));
    take.metadata["guidedNarration"] = voice.string();
    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    context.config.base_url = service.base_url();
    std::vector<std::string> phases;
    context.progress = [&](const StudioVideoProgress& p) {
        phases.push_back(p.phase + " " + std::to_string(p.progress));
    };
    auto result =
        regenerate_time_warp_video({take.video, take.metadata, "Said as it was."}, context);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output_path, (folder / "final-video-guided-clean-take.mp4").string());
    EXPECT_EQ(result->narration_path, voice.string());
    EXPECT_EQ(result->message, "Exported guided clean take.");
    EXPECT_DOUBLE_EQ(result->warp_ratio, 1.0);
    EXPECT_NEAR(result->video_duration_seconds, 3.0, 0.1);
    EXPECT_EQ(result->narration_duration_seconds, result->video_duration_seconds);
    EXPECT_EQ(phases,
              (std::vector<std::string>{"Checking recording 5", "Saving script 18",
                                        "Exporting video 45", "Saving export 86", "Complete 100"}));
    EXPECT_TRUE(service.requests().empty());
    auto metadata = jsonio::parse(files::read(folder / "timeline.json").value()).value();
    EXPECT_EQ(metadata["remix"]["segmentCount"], 0);
    EXPECT_EQ(metadata["remix"]["strategy"], "guided-clean-take-export");
    EXPECT_EQ(metadata["remix"]["narrationPath"], voice.string());
    EXPECT_EQ(files::read(folder / "studio-script.txt").value(), "Said as it was.");

    // A second export takes the next free name; a narration outside the recordings
    // folder is refused.
    auto again = regenerate_time_warp_video({take.video, take.metadata, ""}, context);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->output_path, (folder / "final-video-guided-clean-take-02.mp4").string());
    TimeWarpRequest outside{take.video, take.metadata, ""};
    outside.narration_path = "/etc/hostname";
    EXPECT_FALSE(regenerate_time_warp_video(outside, context));
}

// A take without segments gets them from the script (stored with the plain pacing), and
// a segment without words keeps its window as silence, with no request for it.
TEST(TimeWarpRender, DerivedSegmentsAndSilentWindows) {
    test::TempHome home;
    test::FakeSpeechService service;
    service.respond([](const test::FakeRequest&) {
        return test::FakeAnswer{200, "OK", "audio/mpeg", clips()[0].mp3};
    });
    Take take = make_take(4);
    take.metadata["events"] = json::array(
        {{{"type", "marker"}, {"label", "Save"}, {"atMs", 2000}, {"detail", json::object()}}});
    // The timeline outlasts the picture (the last window is past the picture's end).
    take.metadata["durationMs"] = 6000;
    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    context.config.base_url = service.base_url();
    std::vector<std::string> phases;
    context.progress = [&](const StudioVideoProgress& p) {
        phases.push_back(p.phase + " " + std::to_string(p.progress));
    };
    auto derived = regenerate_time_warp_video(
        {take.video, take.metadata, "Open the dashboard.", std::nullopt, std::nullopt, "natural"},
        context);
    ASSERT_TRUE(derived) << derived.error();
    auto stored = read_studio_segments_if_exists(take.video);
    ASSERT_FALSE(stored.empty());
    for (const auto& s : stored)
        EXPECT_EQ(s.pacing, (StudioSegmentPacing{120, 650, 0}));
    ASSERT_GE(phases.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + 5),
              (std::vector<std::string>{"Checking recording 5", "Saving script 16",
                                        "Preparing timeline 24", "Finding voice 30",
                                        "Finding source media 12"}));

    // Three windows of 2 s, the middle one without words: 2 s of picture and silence.
    ASSERT_TRUE(write_studio_segments(take.video,
                                      {segment(1, 0, 2000, "One."), segment(2, 2000, 4000, "  "),
                                       segment(3, 4000, 6000, "Three.")}));
    const auto before = service.requests().size();
    auto result = regenerate_time_warp_video(
        {take.video, take.metadata, "One.\n\nThree.", std::nullopt, std::nullopt, "natural"},
        context);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(service.requests().size() - before, 2u); // nothing asked for the blank one
    // Natural pacing: 0.35 s after a plain beat, 0.3 s after the last.
    const double clip = clips()[0].seconds;
    auto seconds = [&](double pause) {
        return double(frames_for_seconds(warped_segment_seconds(2.0, clip + pause), 30)) / 30.0;
    };
    const double third = seconds(0.35) + 2.0;
    EXPECT_NEAR(probe_duration(result->output_path), third + seconds(0.3), 0.05);
    auto onsets = sound_onsets(result->output_path);
    EXPECT_TRUE(
        std::ranges::any_of(onsets, [&](double t) { return std::abs(t - third) <= 1.0 / 30.0; }))
        << "the third clip starts after the silent window at " << third;
}

// Windows that run past the end of the picture (the timeline can outlast it) hold its
// last frame: every segment still has all its frames.
TEST(TimeWarpRender, WindowsPastTheEndHoldTheLastFrame) {
    test::TempHome home;
    test::FakeSpeechService service;
    service.respond([](const test::FakeRequest&) {
        return test::FakeAnswer{200, "OK", "audio/mpeg", clips()[2].mp3};
    });
    Take take = make_take(3);
    take.metadata["durationMs"] = 6000;
    ASSERT_TRUE(
        write_studio_segments(take.video, {segment(1, 0, 2000, "One."), segment(2, 2000, 4000, ""),
                                           segment(3, 4000, 6000, "")}));
    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    context.config.base_url = service.base_url();
    auto result = regenerate_time_warp_video({take.video, take.metadata, "One."}, context);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(media::video_frame_count(result->output_path).value_or(0), 180u);
    EXPECT_NEAR(probe_duration(result->output_path), 6.0, 0.05);
}

// Stored windows are the take's own file and are trusted for nothing: a window past the
// take's end is cut at the end, one that starts after it is left out, and windows that
// add up to far more picture than the take shows are refused before anything is asked
// for or rendered.
TEST(TimeWarpRender, StoredWindowsAreKeptInsideTheTake) {
    test::TempHome home;
    test::FakeSpeechService service;
    service.respond([](const test::FakeRequest&) {
        return test::FakeAnswer{200, "OK", "audio/mpeg", clips()[0].mp3};
    });
    Take take = make_take(3);
    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    context.config.base_url = service.base_url();
    // One voiced 3 s window (the take) and its pause (deliberate pacing: 0.4 s after the
    // last segment, 0.45 s after any other, even one left out for its window).
    auto one_window = [](double pause) {
        return double(frames_for_seconds(warped_segment_seconds(3.0, clips()[0].seconds + pause),
                                         30)) /
               30.0;
    };
    std::vector<StudioScriptSegment> overlapping;
    for (std::size_t i = 1; i <= 20; ++i)
        overlapping.push_back(segment(i, 0, 3000, ""));
    struct Case {
        const char* what;
        std::vector<StudioScriptSegment> segments;
        double seconds; // of the final video; 0 when the render is refused
    };
    const std::vector<Case> cases = {
        {"a window 20 times the take", {segment(1, 0, 60'000, "One.")}, one_window(0.4)},
        {"a window after the end",
         {segment(1, 0, 3000, "One."), segment(2, 10'000, 60'000, "")},
         one_window(0.45)},
        {"inverted windows",
         {segment(1, 0, 3000, "One."), segment(2, 3000, 1000, "")},
         one_window(0.45)},
        {"overlapping windows, 60 s of picture", overlapping, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_studio_segments(take.video, c.segments));
        const auto asked = service.requests().size();
        auto result = regenerate_time_warp_video({take.video, take.metadata, "One."}, context);
        if (c.seconds == 0) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with(
                "The segments' windows add up to 60.0 seconds of picture, more than 4.0 times "
                "the "))
                << result.error();
            EXPECT_EQ(service.requests().size(), asked);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_NEAR(probe_duration(result->output_path), c.seconds, 0.1);
        EXPECT_NEAR(probe_duration(result->narration_path), c.seconds, 0.15);
    }
}

// How often the final video is rendered, from the times of the take's frames: the rate
// its frames follow each other at while the screen moves, whatever the gaps of a still
// screen do to the average, and never below the 30 frames a second takes are recorded at.
TEST(TimeWarpRules, RenderRateFromFrameTimes) {
    auto every = [](double step, double from, double to) {
        std::vector<double> t;
        for (double x = from; x < to - 1e-9; x += step)
            t.push_back(std::round(x * 1000) / 1000); // millisecond timestamps, as WebM keeps
        return t;
    };
    auto join = [](std::vector<double> a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::tuple<const char*, std::vector<double>, double> cases[] = {
        {"steady 30", every(1.0 / 30, 0, 10), 30},
        {"steady 50", every(0.02, 0, 10), 50},
        {"steady 60 in whole milliseconds", every(1.0 / 60, 0, 5), 60},
        // A busy machine filled the take at 12 frames a second.
        {"steady 12", every(1.0 / 12, 0, 10), 30},
        // 2 s moving, 10.6 s still, 3 s moving: the average says 8 frames a second.
        {"moving, still, moving", join(every(1.0 / 30, 0, 2), every(1.0 / 30, 12.6, 15.6)), 30},
        // Stillness at one frame a second around a short burst.
        {"mostly still", join(every(1.0, 0, 20), every(1.0 / 30, 20, 21)), 30},
        {"only still frames", every(1.0, 0, 20), 30},
        {"one frame", {0.0}, 30},
        {"none", {}, 30},
    };
    for (const auto& [name, times, rate] : cases)
        EXPECT_DOUBLE_EQ(render_frame_rate(times), rate) << name;
}

// A take as the recorder writes it while the screen sits still: a frame only when the
// picture changed, one gap of 3.8 s, and a timeline that runs on past the last frame.
// Every segment of the final video opens on the frame the take showed at its window's
// start (the last one before it, held through the gap) and its narration starts with it.
TEST(TimeWarpRender, CutsTheTakeByItsFrameTimes) {
    test::TempHome home;
    test::FakeSpeechService service;
    const auto& spoken = clips();
    service.respond([&](const test::FakeRequest& request) {
        std::string text = input_text(request);
        for (const auto& c : spoken)
            if (c.text == text)
                return test::FakeAnswer{200, "OK", "audio/mpeg", c.mp3};
        return test::FakeAnswer{500, "Internal Server Error", "text/plain", "unknown words"};
    });
    test::GappyTake gappy;
    gappy.frames = {{0.0, "red"},    {0.7, "lime"},    {1.1, "blue"},
                    {4.9, "yellow"}, {5.3, "magenta"}, {7.9, "white"}};
    gappy.sound_seconds = 9.0;
    fs::path folder = recording::ensure_recordings_dir().value() / "still-screen";
    fs::create_directories(folder);
    fs::path video = folder / "rough-video.webm";
    ASSERT_EQ(test::write_gappy_take(video, gappy), "");
    const json metadata = {{"durationMs", 9500}, {"events", json::array()}};

    // Window → the colour the take shows when it opens (every start lies at least 0.09 s
    // from a frame, so the frames' exact millisecond does not matter).
    struct Window {
        std::uint64_t start_ms, end_ms;
        std::size_t clip; // index into clips()
        const char* opens_on;
    };
    const Window windows[] = {
        {0, 1000, 0, "red"},       // on the first frame
        {1000, 2500, 2, "lime"},   // between two frames: the earlier one
        {2500, 4800, 5, "blue"},   // inside the gap: the frame before it, held
        {4800, 5000, 7, "blue"},   // the gap's last moment, a window shorter than its clip
        {5000, 8000, 1, "yellow"}, // just after the gap
        {8000, 9500, 11, "white"}, // after the last frame
    };
    std::vector<StudioScriptSegment> stored;
    std::size_t position = 0;
    for (const auto& w : windows) {
        ++position;
        stored.push_back(segment(position, w.start_ms, w.end_ms, spoken[w.clip].text));
    }
    ASSERT_TRUE(write_studio_segments(video, stored));

    FixedKeyStore keys;
    TimeWarpContext context;
    context.keys = &keys;
    context.config.base_url = service.base_url();
    auto result = regenerate_time_warp_video(
        {video, metadata, studio_segments_script(stored), std::nullopt, std::nullopt, "crisp"},
        context);
    ASSERT_TRUE(result) << result.error();
    EXPECT_NEAR(result->video_duration_seconds, 9.5, 0.001); // the timeline outlasts the file

    // Where each segment starts in the final video: crisp pacing pauses 0.25 s after each
    // clip; 30 frames per second.
    std::vector<std::uint64_t> first_frames;
    std::uint64_t frames = 0;
    for (const auto& w : windows) {
        first_frames.push_back(frames);
        double window = double(w.end_ms - w.start_ms) / 1000.0;
        frames +=
            frames_for_seconds(warped_segment_seconds(window, spoken[w.clip].seconds + 0.25), 30);
    }
    EXPECT_EQ(media::video_frame_count(result->output_path).value_or(0), frames);
    EXPECT_NEAR(probe_duration(result->output_path), double(frames) / 30.0, 0.05);

    const std::string colours[] = {"red", "lime", "blue", "yellow", "magenta", "white"};
    for (std::size_t i = 0; i < std::size(windows); ++i) {
        std::string shown = test::decoded_frame(result->output_path, first_frames[i]);
        ASSERT_FALSE(shown.empty()) << "segment " << i + 1;
        for (const auto& colour : colours) {
            double db = test::psnr(shown, test::solid_colour(colour, 160, 120));
            if (colour == windows[i].opens_on)
                EXPECT_GT(db, 35.0) << "segment " << i + 1 << " opens on " << colour;
            else
                EXPECT_LT(db, 35.0) << "segment " << i + 1 << " is not " << colour;
        }
    }

    // Each narration after the first (which opens the video) starts within one frame of
    // its segment's first frame.
    auto onsets = sound_onsets(result->output_path);
    for (std::size_t i = 1; i < first_frames.size(); ++i) {
        double start = double(first_frames[i]) / 30.0;
        EXPECT_TRUE(std::ranges::any_of(
            onsets, [&](double t) { return std::abs(t - start) <= 1.0 / 30.0 + 0.001; }))
            << "segment " << i + 1 << " narration at " << start;
    }
}

// An app killed with kill -9 in the middle of a render: its tools end with it, and the
// render's working folder, hidden beside the take (never in the temporary folder), goes
// at the next start. The stand-in ffmpeg notes its process id and then runs on, as a long
// encode would.
TEST(TimeWarpRender, KilledAppTakesItsToolsAlongAndLeavesNoWork) {
    test::TempHome home;
    test::FakeSpeechService service;
    const std::string clip = clips()[0].mp3;
    service.respond([clip](const test::FakeRequest&) {
        return test::FakeAnswer{200, "OK", "audio/mpeg", clip};
    });
    Take take = make_take(4);
    ASSERT_TRUE(write_studio_segments(
        take.video, {segment(1, 0, 2000, "First."), segment(2, 2000, 4000, "Second.")}));
    test::ToolDir tools;
    const fs::path pids = tools.path() / "pids";
    const fs::path ffmpeg =
        tools.script("ffmpeg", "echo $$ >> '" + pids.string() + "'\nexec sleep 60");
    auto temp_renders = [] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            n += e.path().filename().string().starts_with("lumivane-timewarp-") ? 1u : 0u;
        return n;
    };
    const std::size_t temp_before = temp_renders();

    pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        FixedKeyStore keys;
        TimeWarpContext context;
        context.keys = &keys;
        context.config.base_url = service.base_url();
        context.tools.ffmpeg = ffmpeg.string();
        context.threads = 2;
        (void)regenerate_time_warp_video({take.video, take.metadata, "First.\n\nSecond."}, context);
        ::_exit(0);
    }
    // Both segments' tools running.
    std::vector<pid_t> started;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         started.size() < 2 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started.clear();
        std::istringstream in(files::read(pids).value_or(""));
        for (pid_t pid; in >> pid;)
            started.push_back(pid);
    }
    ASSERT_EQ(started.size(), 2u);
    std::size_t hidden = 0;
    for (const auto& e : fs::directory_iterator(take.video.parent_path()))
        hidden += e.path().filename().string().starts_with(".timewarp-work-") ? 1u : 0u;
    EXPECT_EQ(hidden, 1u);
    EXPECT_EQ(temp_renders(), temp_before);

    ASSERT_EQ(::kill(app, SIGKILL), 0);
    ASSERT_EQ(::waitpid(app, nullptr, 0), app);
    auto running = [](pid_t pid) {
        auto stat = files::read("/proc/" + std::to_string(pid) + "/stat");
        return stat && stat->find(") Z ") == std::string::npos;
    };
    for (pid_t pid : started) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running(pid) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(running(pid)) << "ffmpeg " << pid << " outlived the app";
        if (running(pid))
            ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(remove_abandoned_render_work(), 1u);
    for (const auto& e : fs::directory_iterator(take.video.parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}
