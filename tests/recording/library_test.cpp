/*
 * Tests the recording library: where recordings live, how a take's file name becomes a folder, and
 * how repeated or concurrent saves get separate folders. It also covers how timeline metadata is
 * merged, loaded or replaced, and how paths are scoped so that nothing outside the recordings
 * folder is read, written or revealed. Most tests run under a TempHome, and recordings_dir follows
 * its HOME. Commands are driven both directly and through the command table, including streamed
 * arguments and a separate lumivane process, and spool files left by a killed save are cleared by
 * the next save.
 */
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "recording/library.hpp"
#include "support/call_command.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

using namespace lumivane;
using namespace lumivane::recording;

namespace {

// A failed read gives "<missing>", so a missing file cannot pass a check that expects empty
// content.
std::string slurp(const fs::path& p) {
    return files::read(p).value_or("<missing>");
}

// Evaluated on each call, so it follows whatever HOME the current TempHome has set.
fs::path recordings() {
    return recordings_dir();
}

} // namespace

// Without HOME, the folder moves to the system temporary directory.
TEST(RecordingsDir, UnderDownloadsOrTemporaryFolder) {
    test::TempHome home;
    EXPECT_EQ(recordings_dir(), home.path() / "Downloads" / "LumiVane-Recordings");
    EXPECT_FALSE(fs::exists(recordings_dir())); // not created by asking
    unsetenv("HOME");
    EXPECT_EQ(recordings_dir(), fs::temp_directory_path() / "LumiVane-Recordings");
}

TEST(SaveRecording, FileNamesBecomeSafeFolders) {
    struct Case {
        std::string file_name;
        std::string folder;
    };
    // Each character outside the kept set becomes one "-", so "/" can never climb out of the
    // folder. Only a lower-case ".webm" is stripped. An empty name gives "lumivane-recording", and
    // an empty stem such as ".webm" gives "recording". Only the last ".webm" goes, so "a.b.webm"
    // keeps "a.b".
    const Case cases[] = {
        {"My take?.mov", "recording_My-take-.mov"},
        {"", "recording_lumivane-recording"},
        {"lumivane-product-tour-2026-12-10T23-20-19-123Z.webm",
         "recording_lumivane-product-tour-2026-12-10T23-20-19-123Z"},
        {"clip.WEBM", "recording_clip.WEBM"}, // upper-case extension does not count
        {"\xC3\x9C"
         "ber/../x.webm",
         "recording_-ber-..-x"}, // one "-" per character, no traversal
        {"?.webm", "recording_-"},
        {".webm", "recording_recording"}, // nothing before the last "."
        {"..webm", "recording_."},
        {"a.b.webm", "recording_a.b"},
    };
    // A fresh home per case keeps earlier saves from pushing later ones into stamped folders.
    for (const auto& c : cases) {
        test::TempHome home;
        auto r = save_recording(c.file_name, "bytes");
        ASSERT_TRUE(r) << c.file_name << ": " << r.error();
        EXPECT_EQ(r->folder_path, (recordings() / c.folder).string()) << c.file_name;
        EXPECT_EQ(r->path, (recordings() / c.folder / "rough-video.webm").string());
        EXPECT_EQ(r->message, "Recording saved locally.");
        EXPECT_EQ(slurp(r->path), "bytes");
    }
}

// An empty save fails before the recordings folder is made.
TEST(SaveRecording, EmptyDataCreatesNothing) {
    test::TempHome home;
    auto r = save_recording("take.webm", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Recording was empty.");
    EXPECT_FALSE(fs::exists(recordings()));
}

// An empty string, an empty array and an array of only whitespace all count as empty data when
// streamed through the command.
TEST(SaveRecording, EmptyDataThroughTheCommandCreatesNoRecordingsFolder) {
    for (const char* text :
         {R"({"fileName":"e.webm","data":""})", R"({"fileName":"e.webm","data":[]})",
          R"({"fileName":"e.webm","data":[ ]})"}) {
        test::TempHome home;
        auto r = test::call_command_streamed("save_recording", text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), "Recording was empty.");
        EXPECT_FALSE(fs::exists(recordings())) << text;
    }
}

// A taken folder name gets "_" plus digits. Index 15 is just past the 15 characters of
// "recording_take_", so everything after it must be a digit. The third save must not reuse the
// second's stamp, and every take keeps its own bytes.
TEST(SaveRecording, SecondSaveGetsStampedFolderAndNeverOverwrites) {
    test::TempHome home;
    auto first = save_recording("take.webm", "one");
    auto second = save_recording("take.webm", "two");
    auto third = save_recording("take.webm", "three");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(fs::path(first->folder_path).filename(), "recording_take");
    std::string name = fs::path(second->folder_path).filename().string();
    ASSERT_TRUE(name.starts_with("recording_take_")) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", 15), std::string::npos) << name;
    EXPECT_NE(second->folder_path, third->folder_path);
    EXPECT_EQ(slurp(first->path), "one");
    EXPECT_EQ(slurp(second->path), "two");
    EXPECT_EQ(slurp(third->path), "three");
}

TEST(SaveRecording, ConcurrentSavesOfOneNameKeepEveryTake) {
    test::TempHome home;
    constexpr std::size_t n = 8;
    // Each slot starts as a failure, so a thread that never ran would fail the check below.
    std::vector<Result<RecordingSaveResult>> results(n, fail("not run"));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i)
        threads.emplace_back(
            [&, i] { results[i] = save_recording("same.webm", "take " + std::to_string(i)); });
    for (auto& t : threads)
        t.join();
    std::set<std::string> folders;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(results[i]) << results[i].error();
        folders.insert(results[i]->folder_path);
        EXPECT_EQ(slurp(results[i]->path), "take " + std::to_string(i));
    }
    // Eight saves of one name at once must give eight distinct folders, each holding its own take.
    EXPECT_EQ(folders.size(), std::size_t(n));
}

TEST(SaveRecording, ThroughTheCommandTableWithByteArray) {
    test::TempHome home;
    json args = {{"fileName", "demo.webm"}, {"data", json::parse("[0,1,2,255]")}};
    auto r = test::call_command("save_recording", args);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : r->items())
        keys.push_back(k);
    // The data array [0,1,2,255] is stored as four raw bytes. The reply's keys must come in
    // exactly this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "folderPath", "message"}));
    EXPECT_EQ(slurp((*r)["path"].get<std::string>()), std::string("\0\1\2\xFF", 4));
}

TEST(SaveRecording, AFailedPlacementRemovesOnlyWhatItWrote) {
    test::TempHome home;
    // Another writer got there first: its file stays.
    auto taken = save_recording_as("a.webm", 5, [](const fs::path& video) -> Result<bool> {
        // The writer finds the place already taken and returns false. The file another writer put
        // there is kept.
        EXPECT_TRUE(files::write_atomic(video, "theirs"));
        return false;
    });
    ASSERT_FALSE(taken);
    EXPECT_EQ(slurp(recordings() / "recording_a" / "rough-video.webm"), "theirs");
    // A write that failed half way leaves no file and no empty folder.
    auto broken = save_recording_as("b.webm", 5, [](const fs::path& video) -> Result<bool> {
        // This writer leaves a partial file and then fails. The save reports the failure with its
        // prefix and removes both the file and the folder it made.
        EXPECT_TRUE(files::write_atomic(video, "hal"));
        return fail("No space left on device");
    });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Could not save recording: No space left on device");
    EXPECT_FALSE(fs::exists(recordings() / "recording_b"));
}

TEST(SaveRecording, StreamedTakeIsMovedIntoItsFolderAndNothingIsLeftBehind) {
    test::TempHome home;
    std::string take;
    // 3 MiB (3 << 20) of varied bytes, sent as one base64 JSON string through the streamed path.
    for (int i = 0; i < (3 << 20); ++i)
        take.push_back(char(i * 31 + (i >> 9)));
    const std::string b64 = "\"" + digest::base64(take) + "\"";
    // Lists the files that are not folders in the recordings folder. After the saves and refusals
    // below it must be empty, so no spool file is left behind.
    auto leftovers = [] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(recordings()))
            if (!e.is_directory())
                names.push_back(e.path().filename().string());
        return names;
    };
    // Two rounds of the same name: the first lands in recording_big, the second in a stamped
    // folder, and both read back whole.
    for (int round = 0; round < 2; ++round) {
        auto r = test::call_command_streamed("save_recording",
                                             R"({"fileName":"big.webm","data":)" + b64 + "}");
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(slurp((*r)["path"].get<std::string>()) == take);
    }
    EXPECT_TRUE(fs::exists(recordings() / "recording_big" / "rough-video.webm"));
    // Refusals and bad bytes leave no spool file either.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"fileName":"e.webm","data":""})", "Recording was empty."},
        {R"({"fileName":"e.webm","data":[]})", "Recording was empty."},
        {R"({"fileName":"e.webm","data":"QUJD*"})",
         "invalid args `data` for command `save_recording`: invalid Base64 byte string"},
        {R"({"data":"QUJD"})", "invalid args `fileName` for command `save_recording`: command "
                               "save_recording missing required key fileName"},
    };
    // Empty data, bad base64 and a missing fileName each fail with their exact message, and none
    // of them makes recording_e.
    for (const auto& [text, message] : refused) {
        auto r = test::call_command_streamed("save_recording", text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), message);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(recordings() / "recording_e"));
}

TEST(SaveRecordingMetadata, MergeKeepsKeyPositions) {
    test::TempHome home;
    auto take = save_recording("take.webm", "v");
    ASSERT_TRUE(take);
    ASSERT_TRUE(save_recording_metadata(take->path, json::parse(R"({"a":1,"b":2})")));
    auto r = save_recording_metadata(take->path, json::parse(R"({"b":3,"c":4})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, (fs::path(take->folder_path) / "timeline.json").string());
    EXPECT_EQ(r->message, "Recording timeline saved.");
    // Merging keeps existing keys in place: b is updated where it stood and c is appended. The
    // file is written with a two-space indent.
    EXPECT_EQ(slurp(r->path), "{\n  \"a\": 1,\n  \"b\": 3,\n  \"c\": 4\n}");
}

TEST(SaveRecordingMetadata, DamagedTimelineIsReplacedAndNonObjectsReplaceWhole) {
    test::TempHome home;
    auto take = save_recording("take.webm", "v");
    ASSERT_TRUE(take);
    fs::path timeline = fs::path(take->folder_path) / "timeline.json";
    // An unparsable timeline does not block a save; it is replaced by the new object. A metadata
    // value that is not an object replaces the whole file.
    ASSERT_TRUE(files::write_atomic(timeline, "{not json"));
    ASSERT_TRUE(save_recording_metadata(take->path, json::parse(R"({"b":3})")));
    EXPECT_EQ(slurp(timeline), "{\n  \"b\": 3\n}");
    ASSERT_TRUE(save_recording_metadata(take->path, json::parse("[1,2]")));
    EXPECT_EQ(json::parse(slurp(timeline)), json::parse("[1,2]"));
    // no temporary files left beside it
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(take->folder_path))
        ++entries;
    // Exactly two entries must remain, the video and timeline.json, so no temporary file is left.
    EXPECT_EQ(entries, 2);
}

TEST(SaveRecordingMetadata, RefusesPathsOutsideAndFlatLayoutGoesBeside) {
    test::TempHome home;
    fs::path outside = home.path() / "elsewhere.webm";
    ASSERT_TRUE(files::write_atomic(outside, "x"));
    auto r = test::call_command("save_recording_metadata",
                                {{"recordingPath", outside.string()}, {"metadata", {{"a", 1}}}});
    ASSERT_FALSE(r);
    // A path outside the folder is refused with the same "not available yet" message, and nothing
    // is written beside it.
    EXPECT_EQ(r.error(), "Recording file is not available yet.");
    EXPECT_FALSE(fs::exists(home.path() / "elsewhere.webm.lumivane-events.json"));

    ASSERT_TRUE(ensure_recordings_dir());
    fs::path flat = recordings() / "demo.webm";
    ASSERT_TRUE(files::write_atomic(flat, "x"));
    auto ok = test::call_command("save_recording_metadata",
                                 {{"recordingPath", flat.string()}, {"metadata", {{"a", 1}}}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ((*ok)["path"], (recordings() / "demo.webm.lumivane-events.json").string());
}

TEST(Scoping, RefusesEverythingOutsideTheFolder) {
    test::TempHome home;
    ASSERT_TRUE(ensure_recordings_dir());
    fs::path dir = recordings();
    fs::path outside = home.path() / "secret.webm";
    ASSERT_TRUE(files::write_atomic(outside, "x"));
    fs::path inside = dir / "recording_a" / "rough-video.webm";
    fs::create_directories(inside.parent_path());
    ASSERT_TRUE(files::write_atomic(inside, "x"));
    fs::create_symlink(outside, dir / "link.webm");
    // a sibling folder whose name merely starts with the folder's name
    fs::path lookalike = home.path() / "Downloads" / "LumiVane-Recordings-old.webm";
    // Its path string starts with the folder's path, yet it lies outside and must be refused.
    ASSERT_TRUE(files::write_atomic(lookalike, "x"));

    const std::string out = "Recording file is outside the LumiVane recordings folder.";
    const std::string missing = "Recording file is not available.";
    struct Case {
        fs::path path;
        std::string error; // empty: accepted
    };
    // Accepted paths resolve to the canonical inside file, including one that leaves through ".."
    // and comes back. A link inside the folder that points outside is refused, as is a ".." climb
    // out. A missing file or an empty path gives the "not available" message instead.
    const Case cases[] = {
        {inside, ""},
        {dir / "recording_a" / ".." / "recording_a" / "rough-video.webm", ""},
        {outside, out},
        {dir / "link.webm", out},
        {dir / ".." / ".." / "secret.webm", out},
        {lookalike, out},
        {dir / "nothing.webm", missing},
        {"", missing},
    };
    for (const auto& c : cases) {
        auto r = scoped_recording_path(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.path << ": " << r.error();
            EXPECT_EQ(*r, fs::canonical(inside));
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error(), c.error) << c.path;
        }
    }
    // The artifact check uses its own wording for the same two refusals.
    EXPECT_EQ(scoped_recording_artifact_path(outside).error(),
              "Selected studio media file is outside the LumiVane recordings folder.");
    EXPECT_EQ(scoped_recording_artifact_path(dir / "none.mp3").error(),
              "Selected studio media file is not available.");
}

TEST(Scoping, FolderThatCannotBeCreatedIsReported) {
    test::TempHome home;
    // With Downloads being a file, the folder cannot be made, and scoping reports that instead of
    // calling the path outside.
    ASSERT_TRUE(files::write_atomic(home.path() / "Downloads", "a file, not a folder"));
    fs::path other = home.path() / "x.webm";
    ASSERT_TRUE(files::write_atomic(other, "x"));
    auto r = scoped_recording_path(other);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not create LumiVane recordings folder: "))
        << r.error();
}

TEST(ArtifactPaths, BothLayouts) {
    struct Case {
        fs::path recording;
        Artifact artifact;
        fs::path expected;
    };
    // A stem of "rough-video" means the folder layout, with fixed artifact names beside the video.
    // Any other stem is the flat layout, "<stem>-<suffix>", where the final video is
    // "-studio-remix.mp4". Only the stem decides, so rough-video.mp4 counts as folder layout while
    // rough-video-2 does not. A bare relative name yields paths under ".".
    const Case cases[] = {
        {"/r/recording_x/rough-video.webm", kStudioSegments, "/r/recording_x/studio-segments.json"},
        {"/r/recording_x/rough-video.webm", kFinalVideo, "/r/recording_x/final-video.mp4"},
        {"rough-video.webm", kStudioScript, "./studio-script.txt"},
        {"/r/demo.webm", kFinalVideo, "/r/demo-studio-remix.mp4"},
        {"/r/demo.webm", kRoughAudio, "/r/demo-rough-audio.mp3"},
        {"/r/demo.webm", kRoughTranscript, "/r/demo-rough-transcript.txt"},
        {"/r/demo.webm", kStudioNarration, "/r/demo-studio-narration.mp3"},
        {"/r/demo.webm", kGuidedCleanTake, "/r/demo-guided-clean-take.mp4"},
        {"/r/rough-video.mp4", kStudioSegments, "/r/studio-segments.json"}, // stem decides
        {"/r/rough-video-2.webm", kStudioSegments, "/r/rough-video-2-studio-segments.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recording_artifact_path(c.recording, c.artifact), c.expected) << c.recording;

    // Metadata is timeline.json in the folder layout, and the full file name plus
    // ".lumivane-events.json" in the flat layout.
    EXPECT_EQ(recording_metadata_path("/r/recording_x/rough-video.webm"),
              "/r/recording_x/timeline.json");
    EXPECT_EQ(recording_metadata_path("/r/demo.webm"), "/r/demo.webm.lumivane-events.json");
    EXPECT_EQ(recording_metadata_path("rough-video.webm"), "./timeline.json");
}

TEST(LoadOrSaveMetadata, WritesDefaultOnceAndRefusesDamage) {
    test::TempHome home;
    auto take = save_recording("t.webm", "v");
    ASSERT_TRUE(take);
    json fallback = {{"version", 1}};
    auto first = load_or_save_recording_metadata(take->path, fallback);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->second, fallback);
    EXPECT_EQ(json::parse(slurp(first->first)), fallback);
    auto second = load_or_save_recording_metadata(take->path, json::object());
    ASSERT_TRUE(second);
    // Once the file exists, its content wins over whatever default a later call passes.
    EXPECT_EQ(second->second, fallback); // the file wins over the new default
    // A damaged timeline is reported, not overwritten with the default.
    ASSERT_TRUE(files::write_atomic(first->first, "{oops"));
    auto damaged = load_or_save_recording_metadata(take->path, json::object());
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().starts_with("Could not parse recording timeline: "))
        << damaged.error();
}

// A free name is returned as is, and unique_media_path itself creates nothing. A taken one gets
// "-02", then "-03", always two digits. A name without extension comes back with ".mp3".
TEST(UniqueMediaPath, NumbersFromTwoWithTwoDigits) {
    test::TempHome home;
    fs::path dir = home.path();
    fs::path want = dir / "studio-narration.mp3";
    EXPECT_EQ(unique_media_path(want), want);
    ASSERT_TRUE(files::write_atomic(want, ""));
    EXPECT_EQ(unique_media_path(want), dir / "studio-narration-02.mp3");
    ASSERT_TRUE(files::write_atomic(dir / "studio-narration-02.mp3", ""));
    EXPECT_EQ(unique_media_path(want), dir / "studio-narration-03.mp3");
    ASSERT_TRUE(files::write_atomic(dir / "noext", ""));
    EXPECT_EQ(unique_media_path(dir / "noext"), dir / "noext-02.mp3");
}

TEST(UniqueMediaPath, ConcurrentClaimsNeverShareAName) {
    test::TempHome home;
    fs::path want = home.path() / "final-video.mp4";
    constexpr std::size_t n = 12;
    std::vector<fs::path> got(n);
    std::vector<std::thread> threads;
    // claim_unique_media_path creates the file it returns, so twelve racing claims must get twelve
    // names: the wanted name and -02 through -12. Each of those names must exist afterwards.
    for (std::size_t i = 0; i < n; ++i)
        threads.emplace_back([&, i] { got[i] = claim_unique_media_path(want).value_or(""); });
    for (auto& t : threads)
        t.join();
    std::set<fs::path> names(got.begin(), got.end());
    EXPECT_EQ(names.size(), std::size_t(n));
    EXPECT_TRUE(names.count(want));
    EXPECT_TRUE(names.count(home.path() / "final-video-12.mp4"));
    for (const auto& p : got)
        EXPECT_TRUE(fs::exists(p)) << p;
}

TEST(Slugs, SlugifyAndTitle) {
    // Slugs are lower case, with each run of other characters, non-ASCII bytes included, becoming
    // one "-". They are trimmed of dashes and cut to 80 characters, and "default" replaces an
    // empty result.
    const std::pair<std::string, std::string> slugs[] = {
        {"  Hello, World!! ", "hello-world"},
        {"!!!", "default"},
        {"", "default"},
        {"Calm Executive -- Walkthrough", "calm-executive-walkthrough"},
        {"caf\xC3\xA9 d\xC3\xA9mo", "caf-d-mo"},
        {std::string(100, 'a'), std::string(80, 'a')},
    };
    for (const auto& [in, out] : slugs)
        EXPECT_EQ(slugify_label(in), out) << in;
    // Titles split on "-", skip empty parts and capitalise each part's first letter. A leading
    // digit stays as it is.
    const std::pair<std::string, std::string> titles[] = {
        {"calm-executive--walkthrough", "Calm Executive Walkthrough"},
        {"-x-", "X"},
        {"2nd-take", "2nd Take"},
        {"", ""},
    };
    for (const auto& [in, out] : titles)
        EXPECT_EQ(title_from_slug(in), out) << in;
}

TEST(PathDisplay, ExistsAndModifiedTime) {
    test::TempHome home;
    fs::path f = home.path() / "a.txt";
    // Both return an empty string for a missing file, not an error.
    EXPECT_EQ(display_path_if_exists(f), "");
    EXPECT_EQ(modified_at_seconds(f), "");
    ASSERT_TRUE(files::write_atomic(f, "x"));
    EXPECT_EQ(display_path_if_exists(f), f.string());
    // The modified time is reported as whole seconds since the epoch, in decimal.
    fs::last_write_time(f, fs::file_time_type::clock::from_sys(
                               std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
    EXPECT_EQ(modified_at_seconds(f), "1700000000");
}

#include "platform/macos/finder_reveal.hpp"
#include "support/standin_log.hpp"
#include "support/tool_dir.hpp"

TEST(RevealCommands, OnlyInsideTheFolderThroughTheTable) {
    test::TempHome home;
    test::ToolDir tools;
    test::StandinLog log(tools.path() / "log");
    // osascript is linked to a record-args tool whose runs the log collects. The script text is
    // the third recorded argument, at(2).
    platform::macos::FinderReveal finder(tools.link("osascript", "record-args").string());
    platform::Services services;
    services.reveal = &finder;

    ASSERT_TRUE(ensure_recordings_dir());
    // A folder made by hand with quotes in its name checks that the path is escaped for
    // AppleScript.
    fs::path quoted = recordings() / "say \"hi\"" / "clip.webm"; // made by hand, not by a save
    fs::create_directories(quoted.parent_path());
    ASSERT_TRUE(files::write_atomic(quoted, "v"));
    fs::path outside = home.path() / "x.webm";
    ASSERT_TRUE(files::write_atomic(outside, "x"));

    auto refused =
        test::call_command("reveal_recording_file", {{"path", outside.string()}}, services);
    // Paths outside the recordings folder are refused before osascript runs.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "LumiVane can only reveal files inside the recordings folder.");
    auto missing = test::call_command("reveal_recording_file",
                                      {{"path", (recordings() / "none.webm").string()}}, services);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Could not locate the video file: "))
        << missing.error();

    auto ok = test::call_command("reveal_recording_file", {{"path", quoted.string()}}, services);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->is_null());
    // The log is waited on until it holds that many runs.
    auto runs = log.wait_for_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    std::string escaped = platform::macos::applescript_escape(fs::canonical(quoted).string());
    EXPECT_EQ(runs[0].at(2),
              "tell application \"Finder\" to reveal POSIX file \"" + escaped + "\"");
    // Each quote in the path must reach AppleScript as \".
    EXPECT_NE(escaped.find("\\\"hi\\\""), std::string::npos);

    // Opening the folder sends "open" with the folder's path, as the second run.
    auto opened = test::call_command("open_recordings_folder", json::object(), services);
    ASSERT_TRUE(opened) << opened.error();
    runs = log.wait_for_runs(2);
    ASSERT_EQ(runs.size(), 2u);
    bool found = false;
    for (const auto& r : runs)
        found |= r.at(2) ==
                 "tell application \"Finder\" to open POSIX file \"" + recordings().string() + "\"";
    EXPECT_TRUE(found);
}

TEST(Scoping, TheFolderItselfIsNoRecordingAndNothingLandsBesideIt) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "recordings folder is a link" : "plain recordings folder");
        test::TempHome home;
        fs::path target = home.path() / "elsewhere" / "Takes";
        // The folder may be a link to elsewhere/Takes. The checks must then hold for the link's
        // name and must leave the target's parent untouched.
        if (linked) {
            fs::create_directories(target);
            fs::create_directories(home.path() / "Downloads");
            fs::create_symlink(target, recordings());
        }
        auto take = save_recording("take.webm", "v");
        ASSERT_TRUE(take) << take.error();
        const fs::path dir = recordings();
        // The part before the NUL names the real take, yet the whole path must still be refused.
        const std::string nul_path = take->path + std::string(1, '\0') + "/ignored";
        // Every path here names the recordings folder itself or its parent, never a take. Each
        // must be refused by both the metadata save and the artifact scoping.
        const fs::path refused[] = {
            dir,
            dir.string() + "/",
            dir / ".",
            dir / "recording_take" / "..",
            dir / "recording_take" / ".." / ".." / "LumiVane-Recordings",
            fs::path(take->folder_path) / ".." / "..",
            nul_path,
        };
        for (const auto& path : refused) {
            auto r =
                test::call_command("save_recording_metadata",
                                   {{"recordingPath", path.string()}, {"metadata", {{"a", 1}}}});
            ASSERT_FALSE(r) << path;
            EXPECT_EQ(r.error(), "Recording file is not available yet.") << path;
            EXPECT_FALSE(scoped_recording_artifact_path(path)) << path;
        }
        // Nothing was written beside the folder or beside its link target.
        for (const fs::path& parent : {home.path() / "Downloads", target.parent_path()}) {
            // The error code lets the loop skip a parent that does not exist instead of throwing.
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(parent, ec))
                EXPECT_EQ(e.path().string().find("lumivane-events"), std::string::npos) << e.path();
        }
        // The real take still takes metadata, so the refusals above come from the paths and not
        // from a broken setup.
        EXPECT_TRUE(test::call_command("save_recording_metadata",
                                       {{"recordingPath", take->path}, {"metadata", {{"a", 1}}}}));
    }
}

TEST(SaveRecordingMetadata, ATimelineThatIsALinkIsNotFollowed) {
    test::TempHome home;
    auto take = save_recording("take.webm", "v");
    ASSERT_TRUE(take);
    fs::path secret = home.path() / "secret.json";
    ASSERT_TRUE(files::write_atomic(secret, R"({"password":"hunter2"})"));
    fs::path timeline = fs::path(take->folder_path) / "timeline.json";
    // The take's timeline is a link to a file outside the folder.
    fs::create_symlink(secret, timeline);

    // Loading refuses to read through the link.
    auto loaded = load_or_save_recording_metadata(take->path, json::object());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Could not read recording timeline: "))
        << loaded.error();

    // Saving replaces the link with a plain file. Nothing from the link's target is merged in, and
    // the target keeps its content.
    ASSERT_TRUE(save_recording_metadata(take->path, json{{"a", 1}}));
    EXPECT_EQ(slurp(timeline), "{\n  \"a\": 1\n}"); // nothing merged in from outside
    EXPECT_FALSE(fs::is_symlink(timeline));
    EXPECT_EQ(slurp(secret), R"({"password":"hunter2"})"); // and nothing written there
}

TEST(SaveRecordingMetadata, HostileTimelinesAndArgumentsGiveAnswersNotCrashes) {
    test::TempHome home;
    auto take = save_recording("take.webm", "v");
    ASSERT_TRUE(take);
    fs::path timeline = fs::path(take->folder_path) / "timeline.json";
    // A timeline holding a number no double can take is damaged, not fatal: the save
    // replaces it, the studio's loader reports it.
    ASSERT_TRUE(files::write_atomic(timeline, R"({"durationMs":1e999999})"));
    // A number too large for a double makes the timeline damaged: loading reports a parse error,
    // and the next save replaces the file.
    auto loaded = load_or_save_recording_metadata(take->path, json::object());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Could not parse recording timeline: "));
    ASSERT_TRUE(save_recording_metadata(take->path, json{{"b", 2}}));
    EXPECT_EQ(slurp(timeline), "{\n  \"b\": 2\n}");

    // The command line, as a separate process, with arguments a page could send.
    const std::string path = json(take->path).dump();
    // 100000 open brackets, far past the nesting limit of 128, are used both unclosed and closed.
    const std::string deep(100000, '[');
    struct Case {
        std::string name, args, error;
    };
    const Case cases[] = {
        {"100,000 nested arrays", "{\"recordingPath\":" + path + ",\"metadata\":" + deep + "}",
         "JSON text nests deeper than 128 levels"},
        {"100,000 nested arrays, closed",
         "{\"recordingPath\":" + path + ",\"metadata\":" + deep + std::string(100000, ']') + "}",
         "JSON text nests deeper than 128 levels"},
        {"number past a double", "{\"recordingPath\":" + path + ",\"metadata\":{\"a\":1e999999}}",
         "number overflow"},
        {"top level too deep", deep, "JSON text nests deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments go through stdin to a separate lumivane process with its HOME set to the test
        // home. The process must exit with code 1 and no signal, give the error on stderr, and
        // print nothing.
        process::Options options;
        options.stdin_data = c.args;
        options.env = {{"HOME", home.path().string()}};
        auto run = process::run({std::string(LUMIVANE_BINARY_DIR) + "/lumivane", "--invoke",
                                 "save_recording_metadata", "-"},
                                options);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->signal, 0);
        EXPECT_EQ(run->exit_code, 1);
        EXPECT_NE(run->err.find(c.error), std::string::npos) << run->err;
        EXPECT_EQ(run->out, "");
    }
    // None of the refused calls may touch the timeline.
    EXPECT_EQ(slurp(timeline), "{\n  \"b\": 2\n}");
}

TEST(SaveRecordingMetadata, PrettyTimelineGrowsAtMostLinearlyWithTheArgument) {
    test::TempHome home;
    auto take = save_recording("take.webm", "v");
    ASSERT_TRUE(take);
    // As deep as allowed, then as many leaves as a 100 KB argument holds.
    const std::size_t depth = jsonio::kMaxDepth - 1; // the metadata object is one level
    // The metadata sits at the deepest nesting allowed and is then filled with "0," leaves until
    // the argument reaches 100000 characters.
    std::string metadata = "{\"deep\":" + std::string(depth, '[');
    while (metadata.size() < 100000)
        metadata += "0,";
    metadata += "0" + std::string(depth, ']') + "}";
    auto r = test::call_command_streamed("save_recording_metadata",
                                         "{\"recordingPath\":" + json(take->path).dump() +
                                             ",\"metadata\":" + metadata + "}");
    ASSERT_TRUE(r) << r.error();
    auto size = fs::file_size(fs::path(take->folder_path) / "timeline.json");
    // Each character of the argument costs at most its own line at the deepest indent.
    EXPECT_LT(size, metadata.size() * (2 * jsonio::kMaxDepth + 2));
    // The pretty-printed file must be larger than the argument, but bounded. Each character can at
    // worst take its own line, with up to 2 * kMaxDepth spaces of indent plus itself and a
    // newline.
    EXPECT_GT(size, metadata.size());

    // One level more must be refused with the nesting error.
    auto deeper = test::call_command_streamed(
        "save_recording_metadata", "{\"recordingPath\":" + json(take->path).dump() +
                                       ",\"metadata\":{\"deep\":" + std::string(depth + 1, '[') +
                                       std::string(depth + 1, ']') + "}}");
    ASSERT_FALSE(deeper);
    EXPECT_NE(deeper.error().find("nests deeper than 128 levels"), std::string::npos)
        << deeper.error();
}

TEST(SaveRecording, SpoolFilesOfKilledSavesGoAtTheNextSave) {
    test::TempHome home;
    ASSERT_TRUE(ensure_recordings_dir());
    // A save killed half-way leaves its spool file with nobody holding it.
    pid_t child = ::fork();
    // The child makes a spool file and then _exits. _exit skips the cleanup of both the save and
    // gtest, so a hidden, dot-prefixed spool file is left that nobody holds.
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto spool = files::SpoolFile::create(recordings(), kSpoolPrefix);
        if (spool)
            (void)(*spool)->append(std::string(1 << 20, 'x'));
        ::_exit(spool ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto hidden = [] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(recordings()))
            if (e.path().filename().string().starts_with("."))
                names.push_back(e.path().filename().string());
        return names;
    };
    // Exactly one hidden file must be present before the next save.
    ASSERT_EQ(hidden().size(), 1u);
    auto r =
        test::call_command_streamed("save_recording", R"({"fileName":"next.webm","data":"QUJD"})");
    ASSERT_TRUE(r) << r.error();
    // The next streamed save removes the leftover spool file and still stores its own data.
    EXPECT_EQ(hidden(), std::vector<std::string>{});
    EXPECT_EQ(slurp((*r)["path"].get<std::string>()), "ABC");
}
