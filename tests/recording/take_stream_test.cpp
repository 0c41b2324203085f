/*
 * Tests the take stream, which spools a recording into a hidden file in the recordings folder
 * chunk by chunk and moves it into its own folder on finish. It also tests the steps around that
 * stream: remuxing a take so it can seek, recovering spool files left behind unfinished, the
 * commands that drive a take by stream id, and planning how a sound track is padded with silence
 * or cut to fit its picture. Each test makes a test::TempHome so that recordings_dir() starts
 * empty, and the exact listing() checks rely on that. WebM samples come from ffmpeg writing to a
 * pipe; they are built once and shared between tests.
 */
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "media/tools.hpp"
#include "recording/library.hpp"
#include "recording/take_stream.hpp"
#include "support/call_command.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

using namespace lumivane;
using namespace lumivane::recording;

namespace {

// A file that cannot be read yields "<missing>", so a lost file fails the content comparison
// instead of stopping the test.
std::string slurp(const fs::path& p) {
    return files::read(p).value_or("<missing>");
}

// Everything in the recordings folder, folders with a trailing "/".
std::vector<std::string> listing() {
    // Paths are relative to the recordings folder and include hidden entries, so an exact match
    // proves no spool or side file was left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(recordings_dir()))
        names.push_back(fs::relative(e.path(), recordings_dir()).string() +
                        (e.is_directory() ? "/" : ""));
    // Sorting makes the result independent of directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

// A WebM written to a pipe, as the web engine's recorder writes it: no duration and no
// seek index.
const std::string& streamed_webm() {
    // The static lambda runs ffmpeg only once per process. On failure it leaves an empty string,
    // which each caller's size check of more than 1000 bytes turns into a clear failure. The -t 2
    // flag is why later tests expect a duration of about 2.0 seconds.
    static const std::string bytes = [] {
        auto out = process::run({"ffmpeg",    "-hide_banner",
                                 "-loglevel", "error",
                                 "-f",        "lavfi",
                                 "-i",        "testsrc=size=160x120:rate=30",
                                 "-f",        "lavfi",
                                 "-i",        "sine=frequency=440:sample_rate=48000",
                                 "-t",        "2",
                                 "-c:v",      "libvpx",
                                 "-b:v",      "300k",
                                 "-c:a",      "libopus",
                                 "-live",     "1",
                                 "-f",        "webm",
                                 "pipe:1"});
        return out && out->success() ? out->out : std::string();
    }();
    return bytes;
}

// Asks ffprobe for the container duration alone. A take without a duration prints "N/A", and a
// failed probe returns a marker on which std::stod would throw.
std::string format_duration(const fs::path& file) {
    auto out = process::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=nw=1:nk=1", file.string()});
    if (!out || !out->success())
        return "<ffprobe failed>";
    std::string text = out->out;
    // Trailing newline and carriage return are stripped so the text compares equal to "N/A" or
    // parses cleanly as a number.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The saved take of a finish, or its failure ("empty" for an empty take).
Result<RecordingSaveResult> saved_take(Result<FinishedTake> finished) {
    // Errors pass through unchanged, and the EmptyTake alternative becomes the failure "empty", so
    // a test can assert on a single Result.
    if (!finished)
        return fail(finished.error());
    if (std::holds_alternative<EmptyTake>(*finished))
        return fail("empty");
    return std::get<RecordingSaveResult>(*finished);
}

// Splits data into views of at most size bytes; the last view is shorter. For example, 12 bytes in
// chunks of 5 give views of 5, 5 and 2 bytes, and empty data gives none. The views point into
// data, so data must outlive them.
std::vector<std::string_view> chunks_of(std::string_view data, std::size_t size) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < data.size(); at += size)
        out.push_back(data.substr(at, size));
    return out;
}

} // namespace

TEST(TakeStream, FinishedTakeIsMovedIntoTheFolderSaveRecordingWouldName) {
    struct Case {
        std::string file_name;
        std::string folder;
    };
    // The folder is "recording_" followed by the file name. A ".webm" extension is dropped, while
    // ".mov" stays. The space and "?" in "My take?.mov" each become "-", and an empty name falls
    // back to a default.
    const Case cases[] = {
        {"lumivane-recording-2026-12-10T23-20-19-123Z.webm",
         "recording_lumivane-recording-2026-12-10T23-20-19-123Z"},
        {"My take?.mov", "recording_My-take-.mov"},
        {"", "recording_lumivane-recording"},
    };
    for (const auto& c : cases) {
        // A fresh home for each case keeps earlier cases' folders out of this case's listing.
        test::TempHome home;
        std::string data = "webm-bytes-" + c.file_name;
        auto stream = TakeStream::begin(c.file_name, json::object({{"recordingMode", "stage"}}));
        ASSERT_TRUE(stream) << stream.error();
        // The data is sent in 5-byte pieces to check that appends are joined in order into one
        // file.
        for (auto piece : chunks_of(data, 5))
            ASSERT_TRUE((*stream)->append(piece));
        // While it records, the take is one hidden private file (with its opening
        // metadata beside it) in the recordings folder.
        fs::path part = (*stream)->path();
        EXPECT_EQ(part.parent_path(), recordings_dir());
        EXPECT_TRUE(part.filename().string().starts_with(".lumivane-take-"));
        // Only the owner may read or write the spool file while recording.
        EXPECT_EQ(fs::status(part).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // The inode is taken before finish so it can be compared afterwards.
        struct stat before {};
        ::stat(part.c_str(), &before);

        auto saved = saved_take((*stream)->finish());
        ASSERT_TRUE(saved) << saved.error();
        fs::path folder = recordings_dir() / c.folder;
        EXPECT_EQ(saved->path, (folder / "rough-video.webm").string());
        EXPECT_EQ(saved->folder_path, folder.string());
        EXPECT_EQ(saved->message, "Recording saved locally.");
        EXPECT_EQ(slurp(saved->path), data);
        struct stat after {};
        ::stat(saved->path.c_str(), &after);
        // Equal inodes mean finish renamed the spool file into place; a copy would have a new
        // inode.
        EXPECT_EQ(before.st_ino, after.st_ino) << "moved, not copied";
        // Only the folder and the video remain: the spool file and its opening metadata are both
        // gone, and finish writes no timeline.
        EXPECT_EQ(listing(),
                  (std::vector<std::string>{c.folder + "/", c.folder + "/rough-video.webm"}));
    }
}

TEST(TakeStream, EmptyTakeAndOutOfOrderChunks) {
    test::TempHome home;
    // Finishing with no bytes gives EmptyTake and leaves the recordings folder empty.
    auto empty = TakeStream::begin("x.webm");
    ASSERT_TRUE(empty);
    auto r = (*empty)->finish();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::holds_alternative<EmptyTake>(*r));
    EXPECT_EQ(listing(), std::vector<std::string>{});

    auto stream = TakeStream::begin("x.webm");
    ASSERT_TRUE(stream);
    // After "abc" at offset 0, the stream expects offset 3.
    ASSERT_TRUE((*stream)->append("abc", 0));
    // Offset 1 is behind the expected 3, so the piece is refused, and the error names both
    // offsets.
    auto late = (*stream)->append("zz", 1);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(),
              "Could not save recording: a piece arrived out of order (at 1, expected 3).");
    // The refused piece does not spoil the stream: the correct offset is still accepted.
    ASSERT_TRUE((*stream)->append("def", 3));
    auto saved = saved_take((*stream)->finish());
    ASSERT_TRUE(saved);
    EXPECT_EQ(slurp(saved->path), "abcdef");
    // A finished stream takes no more data.
    EXPECT_FALSE((*stream)->append("g"));
}

TEST(TakeStream, AChunkTheDiskRefusesLeavesTheTakeWholeUpToTheLastChunk) {
    test::TempHome home;
    auto stream = TakeStream::begin("full.webm");
    ASSERT_TRUE(stream);
    // After 3000 bytes, the next 2000 would bring the file to 5000, past the 4096 limit set below.
    ASSERT_TRUE((*stream)->append(std::string(3000, 'a')));
    // The file may grow to 4096 bytes only: the next 2000-byte chunk is written in part,
    // then refused.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = 4096;
    // The limit is lowered for this one append only.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto refused = (*stream)->append(std::string(2000, 'b'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(refused);
    // The message carries the system's error text after the save prefix.
    EXPECT_TRUE(refused.error().starts_with("Could not save recording: File too large"))
        << refused.error();
    // The 1096 bytes written in part before the refusal are gone, leaving exactly the 3000 bytes
    // of the last whole chunk.
    EXPECT_EQ(fs::file_size((*stream)->path()), 3000u);
    // The take can still be finished and saved after a refused chunk.
    auto saved = saved_take((*stream)->finish());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(slurp(saved->path), std::string(3000, 'a'));
}

TEST(TakeStream, RemuxGivesTheTakeADurationOrLeavesItAsRecorded) {
    test::TempHome home;
    const std::string& webm = streamed_webm();
    ASSERT_GT(webm.size(), 1000u) << "ffmpeg could not make the sample";
    auto stream = TakeStream::begin("seek.webm");
    ASSERT_TRUE(stream);
    // 7001-byte pieces do not line up with anything in the file; the stream just joins them.
    for (auto piece : chunks_of(webm, 7001))
        ASSERT_TRUE((*stream)->append(piece));
    auto saved = saved_take((*stream)->finish());
    ASSERT_TRUE(saved);
    fs::path video = saved->path;
    // The streamed sample has no duration until it is remuxed.
    EXPECT_EQ(format_duration(video), "N/A");

    media::Tools broken;
    // An ffmpeg that always fails checks that a failed remux leaves the take untouched.
    broken.ffmpeg = "/bin/false";
    auto failed = remux_take(video, broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Could not make the recording seekable: ffmpeg failed"))
        << failed.error();
    EXPECT_TRUE(slurp(video) == webm) << "the take stays as recorded";

    // With the default tools, remux_take writes a duration of about 2 seconds, keeps owner-only
    // permissions and leaves no other file in the folder.
    ASSERT_TRUE(remux_take(video)) << "real ffmpeg";
    double seconds = std::stod(format_duration(video));
    EXPECT_NEAR(seconds, 2.0, 0.1);
    EXPECT_EQ(fs::status(video).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto folder = fs::path(saved->folder_path).filename().string();
    EXPECT_EQ(listing(), (std::vector<std::string>{folder + "/", folder + "/rough-video.webm"}));
}

TEST(TakeStream, LeftoversOfACrashBecomeRecoveredTakes) {
    test::TempHome home;
    // With no recordings folder there is nothing to recover.
    EXPECT_TRUE(recover_take_streams().empty());
    EXPECT_FALSE(fs::exists(recordings_dir())) << "looking for leftovers creates no folder";
    const std::string& webm = streamed_webm();
    ASSERT_GT(webm.size(), 1000u);
    const std::string name = "lumivane-product-tour-2026-12-10T23-20-19-123Z.webm";
    json opening =
        json::object({{"version", 1},
                      {"recordingMode", "tour"},
                      {"deckName", "deck.pdf"},
                      {"events", json::array({json::object({{"type", "recording-start"}})})}});
    {
        // This stream is dropped without finish, which leaves its spool file as a crash would.
        auto crashed = TakeStream::begin(name, opening);
        ASSERT_TRUE(crashed);
        for (auto piece : chunks_of(webm, 4096))
            ASSERT_TRUE((*crashed)->append(piece));
        // dropped unfinished, as a crash leaves it
    }
    { auto empty = TakeStream::begin("nothing.webm"); }
    // One still being written is left alone.
    auto live = TakeStream::begin("live.webm");
    ASSERT_TRUE(live);
    ASSERT_TRUE((*live)->append("live"));

    // Only the crashed take comes back. The empty one yields nothing, and the live one is skipped
    // while its stream is still held.
    auto recovered = recover_take_streams();
    ASSERT_EQ(recovered.size(), 1u);
    ASSERT_TRUE(recovered[0]) << recovered[0].error();
    const auto& take = *recovered[0];
    fs::path folder = recordings_dir() / "recording_lumivane-product-tour-2026-12-10T23-20-19-123Z";
    EXPECT_EQ(take.saved.path, (folder / "rough-video.webm").string());
    EXPECT_EQ(take.saved.message, "Recording saved locally.");
    // An empty remux_error means the recovered take was also made seekable, which the duration
    // check below confirms.
    EXPECT_EQ(take.remux_error, "");
    EXPECT_EQ(take.metadata_path, (folder / "timeline.json").string());
    EXPECT_NEAR(std::stod(format_duration(take.saved.path)), 2.0, 0.1);

    // The recovered timeline is the opening metadata plus recovery fields, with its paths pointing
    // at the saved video.
    auto timeline = jsonio::parse(slurp(folder / "timeline.json"));
    ASSERT_TRUE(timeline);
    EXPECT_EQ((*timeline)["recovered"], true);
    EXPECT_EQ((*timeline)["recordingMode"], "tour");
    EXPECT_EQ((*timeline)["deckName"], "deck.pdf");
    // The opening metadata gave no start time, yet the timeline carries one.
    EXPECT_EQ((*timeline)["startedAtEpochMs"], 1796944819123LL);
    EXPECT_NEAR((*timeline)["durationMs"].get<double>(), 2000, 100);
    EXPECT_EQ((*timeline)["recordingPath"], take.saved.path);
    const json& events = (*timeline)["events"];
    // A recording-stop event is appended after the opening's own events to mark the recovery.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["type"], "recording-start");
    EXPECT_EQ(events[1]["type"], "recording-stop");
    EXPECT_EQ(events[1]["label"], "Recovered after LumiVane stopped unexpectedly");

    // The live take is untouched and still finishes normally; nothing else is left.
    EXPECT_TRUE(recover_take_streams().empty());
    // The live take finishes normally after recovery; it gets no timeline, as the listing shows.
    auto saved = saved_take((*live)->finish());
    ASSERT_TRUE(saved);
    EXPECT_EQ(slurp(saved->path), "live");
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"recording_live/", "recording_live/rough-video.webm",
                                        folder.filename().string() + "/",
                                        folder.filename().string() + "/rough-video.webm",
                                        folder.filename().string() + "/timeline.json"}));
}

// The opening metadata of a leftover is whatever was on disk: a field of the wrong type is
// read as missing, and every leftover still becomes a take with its timeline.
TEST(TakeStream, WrongTypedFieldsInALeftoversMetadataReadAsMissing) {
    test::TempHome home;
    struct Case {
        std::string name;
        json opening;
        json page_index; // the recovered stop event's
    };
    // Each case's pageIndex is expected in the recovered stop event. Text, objects, fractions and
    // negative numbers all give 0, while the whole number 4 is kept.
    const std::vector<Case> cases = {
        {"a-page-text.webm", {{"pageIndex", "two"}}, 0},
        {"b-page-object.webm", {{"pageIndex", json::object({{"n", 1}})}}, 0},
        {"c-page-fraction.webm", {{"pageIndex", 1.5}}, 0},
        {"d-page-negative.webm", {{"pageIndex", -3}}, 0},
        {"e-page-kept.webm", {{"pageIndex", 4}}, 4},
        {"f-wrong-types.webm",
         {{"version", "one"},
          {"app", 7},
          {"recordingMode", json::array()},
          {"events", "none"},
          {"guidedCleanTake", "yes"},
          {"guidedSourceRecordingPath", 3},
          {"startedAtEpochMs", "then"}},
         0},
    };
    for (const auto& c : cases) {
        // Each stream is dropped unfinished at the end of its iteration, so every case leaves a
        // leftover.
        auto crashed = TakeStream::begin(c.name, c.opening);
        ASSERT_TRUE(crashed);
        // The bytes are not a real video, yet every leftover must still be recovered without
        // error.
        ASSERT_TRUE((*crashed)->append("not really a webm"));
    }
    auto recovered = recover_take_streams();
    ASSERT_EQ(recovered.size(), cases.size());
    for (const auto& r : recovered)
        ASSERT_TRUE(r) << r.error();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers are taken in the order of their spool names, not of the takes'.
        std::string folder = "recording_" + c.name.substr(0, c.name.size() - 5);
        // The take is found by folder name because the order of recovered takes follows the spool
        // names.
        auto r = std::find_if(recovered.begin(), recovered.end(), [&](const auto& t) {
            return fs::path(t->saved.folder_path).filename() == folder;
        });
        ASSERT_NE(r, recovered.end());
        ASSERT_NE((*r)->metadata_path, "");
        auto timeline = jsonio::parse(slurp((*r)->metadata_path));
        ASSERT_TRUE(timeline);
        const json& t = *timeline;
        EXPECT_EQ(t["recovered"], true);
        // Every field of the wrong type falls back to a default: version 1, the app's name,
        // "stage", false and an empty path.
        EXPECT_EQ(t["version"], 1);
        EXPECT_EQ(t["app"], "LumiVane");
        EXPECT_EQ(t["recordingMode"], "stage");
        EXPECT_EQ(t["guidedCleanTake"], false);
        EXPECT_EQ(t["guidedSourceRecordingPath"], "");
        // No start time is written, because the opening's value is text and these names carry
        // none.
        EXPECT_FALSE(t.contains("startedAtEpochMs")) << t.dump();
        ASSERT_TRUE(t["events"].is_array());
        // Wrong-typed or absent events leave just the recovery's stop event.
        ASSERT_EQ(t["events"].size(), 1u);
        EXPECT_EQ(t["events"][0]["type"], "recording-stop");
        EXPECT_EQ(t["events"][0]["pageIndex"], c.page_index);
    }
    // Nothing is left for the next start.
    EXPECT_TRUE(recover_take_streams().empty());
}

TEST(TakeStream, ThroughTheCommands) {
    test::TempHome home;
    auto begun = test::call_command("begin_recording_stream",
                                    {{"fileName", "cmd.webm"}, {"metadata", nullptr}});
    ASSERT_TRUE(begun) << begun.error();
    // The stream id returned by begin is the handle that every later command uses.
    std::string id = (*begun)["streamId"];
    std::uint64_t offset = 0;
    // Offsets advance by each piece's length: 0, 4, 8. The reported size is the total so far: 4,
    // 8, 13.
    for (std::string piece : {"one-", "two-", "three"}) {
        auto r = test::call_command(
            "append_recording_chunk",
            {{"streamId", id}, {"offset", offset}, {"data", digest::base64(piece)}});
        ASSERT_TRUE(r) << r.error();
        offset += piece.size();
        EXPECT_EQ((*r)["size"], offset);
    }
    auto bad = test::call_command("append_recording_chunk",
                                  {{"streamId", "take-none"}, {"offset", 0}, {"data", "QQ=="}});
    ASSERT_FALSE(bad);
    // An unknown id is refused with its name in the message.
    EXPECT_EQ(bad.error(), "Could not save recording: no recording in progress under take-none.");
    auto done = test::call_command("finish_recording_stream", {{"streamId", id}});
    ASSERT_TRUE(done) << done.error();
    // The command result must serialize the same as a RecordingSaveResult built from the expected
    // paths.
    EXPECT_EQ(
        done->dump(),
        to_json(RecordingSaveResult{(recordings_dir() / "recording_cmd/rough-video.webm").string(),
                                    (recordings_dir() / "recording_cmd").string(),
                                    "Recording saved locally."})
            .dump());
    EXPECT_EQ(slurp((*done)["path"].get<std::string>()), "one-two-three");
    // A finished stream's id is forgotten, so a second finish fails.
    EXPECT_FALSE(test::call_command("finish_recording_stream", {{"streamId", id}}));

    // Seeking is made only for takes inside the recordings folder.
    auto outside =
        test::call_command("make_recording_seekable", {{"recordingPath", "/etc/hostname"}});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "Recording file is outside the LumiVane recordings folder.");
    auto notwebm =
        test::call_command("make_recording_seekable", {{"recordingPath", (*done)["path"]}});
    // A file inside the folder that ffmpeg cannot remux is not an error: the command reports
    // seekable false and leaves the file as it was.
    ASSERT_TRUE(notwebm);
    EXPECT_EQ((*notwebm)["seekable"], false);
    EXPECT_EQ(slurp((*done)["path"].get<std::string>()), "one-two-three");
    // With no leftovers, recover_recordings answers with an empty JSON array.
    auto none = test::call_command("recover_recordings", json::object());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, json::array());
}

// Stop's one step: the take saved, made seekable and given its timeline, with each later
// step's failure reported beside the saved take rather than losing it.
TEST(TakeStream, FinishingATakeSavesSeeksAndWritesItsTimelineInOneCommand) {
    test::TempHome home;
    const std::string& webm = streamed_webm();
    ASSERT_GT(webm.size(), 1000u) << "ffmpeg could not make the sample";
    struct Case {
        std::string what;
        std::string bytes;
        bool seekable;
    };
    // A real recording must come out seekable, while bytes that are no video must still be saved,
    // with only the seek step reported as failed.
    for (const Case& c : {Case{"a recorded WebM", webm, true},
                          Case{"bytes that are no video", "not a video", false}}) {
        SCOPED_TRACE(c.what);
        auto begun = test::call_command("begin_recording_stream",
                                        {{"fileName", "one-step.webm"}, {"metadata", nullptr}});
        ASSERT_TRUE(begun) << begun.error();
        std::string id = (*begun)["streamId"];
        std::uint64_t offset = 0;
        // The 11-byte non-video case fits in one 5000-byte chunk.
        for (auto piece : chunks_of(c.bytes, 5000)) {
            ASSERT_TRUE(test::call_command("append_recording_chunk",
                                           {{"streamId", id},
                                            {"offset", offset},
                                            {"data", digest::base64(std::string(piece))}}));
            offset += piece.size();
        }
        // recordingPath and recordingFolderPath are blank here; finishing fills them with the
        // saved take's paths.
        json metadata = json::object({{"version", 1},
                                      {"durationMs", 2000},
                                      {"recordingPath", ""},
                                      {"recordingFolderPath", ""},
                                      {"guidedCleanTake", false}});
        auto done =
            test::call_command("finish_recording_take", {{"streamId", id}, {"metadata", metadata}});
        ASSERT_TRUE(done) << done.error();
        std::string video = (*done)["path"];
        std::string folder = (*done)["folderPath"];
        EXPECT_EQ(fs::path(video).filename(), "rough-video.webm");
        EXPECT_EQ((*done)["message"], "Recording saved locally.");
        EXPECT_EQ((*done)["seekable"], c.seekable);
        if (c.seekable) {
            EXPECT_EQ((*done)["seekMessage"], "Recording is ready to seek.");
            EXPECT_NEAR(std::stod(format_duration(video)), 2.0, 0.1);
        } else {
            EXPECT_TRUE((*done)["seekMessage"].get<std::string>().starts_with(
                "Could not make the recording seekable"));
            EXPECT_EQ(slurp(video), c.bytes) << "the take stays as recorded";
        }
        EXPECT_EQ((*done)["metadataPath"], (fs::path(folder) / "timeline.json").string());
        // An empty metadataError means the timeline was written.
        EXPECT_EQ((*done)["metadataError"], "");
        auto timeline = jsonio::parse(slurp(fs::path(folder) / "timeline.json"));
        ASSERT_TRUE(timeline);
        std::vector<std::string> keys;
        for (auto& [key, value] : timeline->items())
            keys.push_back(key);
        // The keys stay in the order given and no events key is added, so neither case records
        // sound gaps.
        EXPECT_EQ(keys, (std::vector<std::string>{"version", "durationMs", "recordingPath",
                                                  "recordingFolderPath", "guidedCleanTake"}));
        EXPECT_EQ((*timeline)["recordingPath"], video);
        EXPECT_EQ((*timeline)["recordingFolderPath"], folder);
        EXPECT_FALSE(
            test::call_command("finish_recording_take", {{"streamId", id}, {"metadata", metadata}}))
            << "a finished take is forgotten";
    }

    // An empty take is an outcome of its own: nothing is kept and its id is forgotten.
    auto begun = test::call_command("begin_recording_stream",
                                    {{"fileName", "empty.webm"}, {"metadata", nullptr}});
    ASSERT_TRUE(begun);
    std::string id = (*begun)["streamId"];
    // The first finish reports the empty take and forgets the id; the second then finds no such
    // stream.
    for (int round = 0; round < 2; ++round) {
        auto empty = test::call_command("finish_recording_take",
                                        {{"streamId", id}, {"metadata", json::object()}});
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error(), round == 0 ? "Recording was empty."
                                            : "Could not save recording: no recording in "
                                              "progress under " +
                                                  id + ".");
    }
}

namespace {

// A recorder's 60 ms sound packets, one after another from `from` until `to`, leaving out
// those whose index is in `missing`.
std::vector<TakePacket> sound_packets(double from, double to, std::vector<int> missing = {},
                                      double jitter = 0) {
    std::vector<TakePacket> out;
    int i = 0;
    // Each start is recomputed from the index rather than summed, so rounding does not build up.
    // The 1e-9 margin keeps a packet from starting exactly at to. For example, 0 to 3.06 gives
    // indices 0 to 50, which is 51 packets.
    for (double at = from; at < to - 1e-9; at = from + 0.06 * ++i) {
        // A skipped index still advances i, because the loop's increment runs after continue, so
        // later packets keep their places.
        if (std::find(missing.begin(), missing.end(), i) != missing.end())
            continue;
        // Jitter shifts odd-numbered packets only, as a millisecond-rounded stamp would.
        double start = at + (i % 2 ? jitter : 0);
        // The whole-millisecond stamp is rounded from the start in seconds.
        out.push_back({std::int64_t(std::llround(start * 1000)), start, 0.06});
    }
    return out;
}

// The recorder's frames: 30 a second from 0 to `last`, their lengths unknown.
std::vector<TakePacket> frame_packets(double last) {
    std::vector<TakePacket> out;
    // Frames fall at i/30 seconds while they stay before last; for 3.005 that is frames 0 to 90,
    // ending at 3.0.
    for (int i = 0; i / 30.0 < last - 1e-9; ++i)
        out.push_back({std::int64_t(std::llround(i / 30.0 * 1000)), i / 30.0, 0});
    // A final frame exactly at last makes the picture end at last, which the test compares with
    // picture_end.
    out.push_back({std::int64_t(std::llround(last * 1000)), last, 0});
    return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> gaps_ms(const std::vector<SoundGap>& gaps) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& g : gaps)
        out.push_back({std::llround(g.at * 1000), std::llround(g.seconds * 1000)});
    return out;
}

} // namespace

TEST(TakeSound, HowASoundTrackIsMadeToRunWholeBesideItsPicture) {
    struct Case {
        std::string what;
        std::vector<TakePacket> video;
        std::vector<TakePacket> audio;
        bool refill;
        std::optional<std::int64_t> drop_from;
        std::vector<std::pair<std::int64_t, std::int64_t>> gaps; // at, length (ms)
    };
    // 51 packets of sound: 0 to 3.06 s.
    const auto whole = sound_packets(0, 3.06);
    // A plan cuts the sound from a packet's start (drop_from, in ms), asks for a refill with
    // silence, and lists gaps as start and length in ms.
    const Case cases[] = {
        {"sound runs 55 ms past the last frame: its last packet goes",
         frame_packets(3.005),
         whole,
         false,
         3000,
         {}},
        {"sound runs 20 ms past the last frame: all of it is kept",
         frame_packets(3.04),
         whole,
         false,
         std::nullopt,
         {}},
        {"sound runs half a second on: it is cut at the packet nearest the picture's end",
         frame_packets(2.56),
         whole,
         false,
         2580,
         {}},
        {"sound ends 100 ms before the picture: silence to the end",
         frame_packets(3.16),
         whole,
         true,
         std::nullopt,
         {{3060, 100}}},
        {"packets missing inside: silence in each gap",
         frame_packets(3.06),
         sound_packets(0, 3.06, {10, 11, 30}),
         true,
         std::nullopt,
         {{600, 120}, {1800, 60}}},
        {"sound starting 100 ms late: silence before it",
         frame_packets(3.16),
         sound_packets(0.1, 3.16),
         true,
         std::nullopt,
         {{0, 100}}},
        {"timestamps rounded to the millisecond are no gaps",
         frame_packets(3.06),
         sound_packets(0, 3.06, {}, 0.001),
         false,
         std::nullopt,
         {}},
        {"no sound track: nothing to do", frame_packets(3.06), {}, false, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = plan_take_sound({c.video, c.audio});
        // picture_end is the last frame's start.
        EXPECT_NEAR(plan.picture_end, c.video.back().start, 1e-9);
        EXPECT_EQ(plan.refill, c.refill);
        EXPECT_EQ(plan.drop_from, c.drop_from);
        EXPECT_EQ(gaps_ms(plan.gaps), c.gaps);
    }
}

TEST(TakeSound, AStarvedTakeIsSavedWithSilenceInItsGapsEndingWithItsPicture) {
    // A take the app recorded while the machine was overloaded: its sound has dozens of
    // gaps (its recorder's samples went missing) and ends apart from its picture.
    const fs::path fixture = fs::path(LUMIVANE_TEST_FIXTURES) / "takes" / "starved-sound.webm";
    // read_take_tracks gives the packet timings of the video and audio tracks.
    auto before = read_take_tracks(fixture);
    ASSERT_TRUE(before) << before.error();
    auto planned = plan_take_sound(*before);
    ASSERT_TRUE(planned.refill);
    // The fixture must need real repair before it is finished.
    ASSERT_GT(planned.gaps.size(), 10u);

    test::TempHome home;
    auto begun = test::call_command("begin_recording_stream",
                                    {{"fileName", "starved.webm"}, {"metadata", nullptr}});
    ASSERT_TRUE(begun) << begun.error();
    std::string id = (*begun)["streamId"];
    std::string bytes = slurp(fixture);
    ASSERT_TRUE(
        test::call_command("append_recording_chunk",
                           {{"streamId", id}, {"offset", 0}, {"data", digest::base64(bytes)}}));
    json metadata = json::object({{"version", 1}, {"durationMs", 7900}, {"events", json::array()}});
    auto done =
        test::call_command("finish_recording_take", {{"streamId", id}, {"metadata", metadata}});
    ASSERT_TRUE(done) << done.error();
    // A seek failure would leave the sound unrepaired, so the test stops there.
    ASSERT_EQ((*done)["seekable"], true) << (*done)["seekMessage"];
    fs::path video = (*done)["path"].get<std::string>();

    auto after = read_take_tracks(video);
    ASSERT_TRUE(after) << after.error();
    // The picture is as recorded, frame for frame.
    ASSERT_EQ(after->video.size(), before->video.size());
    for (std::size_t i = 0; i < after->video.size(); ++i)
        EXPECT_NEAR(after->video[i].start, before->video[i].start, 0.0015) << "frame " << i;
    // The sound runs without a gap from the start to the picture's end.
    ASSERT_FALSE(after->audio.empty());
    // The sound must start at zero, within one stamp's rounding.
    EXPECT_LE(after->audio.front().start, kStampRoundingSeconds);
    double played = 0;
    for (std::size_t i = 0; i < after->audio.size(); ++i) {
        played += after->audio[i].length;
        if (i) {
            // Each packet starts where the previous one ends, within rounding, so no silence is
            // left out.
            EXPECT_LE(after->audio[i].start -
                          (after->audio[i - 1].start + after->audio[i - 1].length),
                      kStampRoundingSeconds)
                << "packet " << i;
        }
    }
    const double end = after->audio.back().start + after->audio.back().length;
    // The picture ends at its last frame, and where the file gives frames no length a
    // reader takes the last one's from the frame rate it makes of them.
    double shown = 0;
    // The picture's end is the latest frame start plus its length.
    for (const auto& frame : after->video)
        shown = std::max(shown, frame.start + frame.length);
    EXPECT_GE(shown, planned.picture_end - 0.0015);
    EXPECT_NEAR(end, shown, 0.05);
    EXPECT_NEAR(played, shown, 0.05);
    // Planning the finished take again finds nothing to repair.
    auto again = plan_take_sound(*after);
    EXPECT_FALSE(again.refill);
    EXPECT_TRUE(again.gaps.empty());

    // The timeline says where sound was missing.
    auto timeline = jsonio::parse(slurp(fs::path((*done)["metadataPath"].get<std::string>())));
    ASSERT_TRUE(timeline);
    const json& events = (*timeline)["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "sound-gaps");
    // A single sound-gaps event records the count, the list of gaps and, in atMs, the first gap's
    // start.
    EXPECT_EQ(events[0]["detail"]["count"], planned.gaps.size());
    EXPECT_EQ(events[0]["detail"]["gaps"].size(), planned.gaps.size());
    EXPECT_EQ(events[0]["atMs"], std::llround(planned.gaps.front().at * 1000));
    // The command's reply carries the same event that was written to the timeline.
    EXPECT_EQ((*done)["soundGaps"], events[0]);
}

TEST(TakeStream, TheSoundGapsNoteStandsInTimeOrder) {
    json timeline = json::object(
        {{"events", json::array({json::object({{"type", "recording-start"}, {"atMs", 0}}),
                                 json::object({{"type", "marker"}, {"atMs", 1200}}),
                                 json::object({{"type", "slide"}, {"atMs", 2500}}),
                                 json::object({{"type", "recording-stop"}, {"atMs", 9000}})})}});
    // Gaps are given as start and length in seconds.
    auto logged = log_sound_gaps(timeline, {{1.2, 0.3}, {4.0, 0.5}});
    std::vector<std::string> order;
    for (const auto& e : timeline["events"])
        order.push_back(e["type"].get<std::string>());
    // The note goes in at its first gap's time: 1200 ms ties with the marker and lands after it,
    // before the slide at 2500.
    EXPECT_EQ(order, (std::vector<std::string>{"recording-start", "marker", "sound-gaps", "slide",
                                               "recording-stop"}));
    // totalMs adds up the gap lengths: 300 + 500 = 800.
    EXPECT_EQ(logged["detail"]["totalMs"], 800);
}
