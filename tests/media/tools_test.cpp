/*
 * Tests the layer that finds and runs ffmpeg and ffprobe: how tool paths are chosen and cached,
 * how a failed run becomes a message, how long output is cut to a bounded tail, and how durations
 * and frame times are read with their fallbacks. It also covers writing silence, padded narration
 * and concat lists. A suite fixture makes real media once with ffmpeg and shares it across the
 * Media tests. Many tests pass ToolDir scripts as fake tools to force a given outcome. Two helpers
 * set an environment variable for one scope and count a file's opens through inotify.
 */
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "media/tools.hpp"
#include "recording/take_stream.hpp"
#include "support/gappy_take.hpp"
#include "support/temp_home.hpp"
#include "support/tool_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace lumivane;
using namespace lumivane::media;
using namespace std::chrono_literals;

namespace {

// Small media made once with ffmpeg's own sources: a 1.5 s tone and a 2 s video.
class Media : public testing::Test {
  protected:
    // Runs once before all Media tests, so every test reads the same files and must not change
    // them; tests that write put their output in their own TempDir. An ASSERT here only returns
    // from this function. notes.webm has a media name but plain text, so it gets past a name check
    // and fails inside the tools.
    static void SetUpTestSuite() {
        // Kept on the heap so it lives across the whole suite until TearDownTestSuite deletes it;
        // dereferencing the result of create assumes it succeeded.
        dir_ = new files::TempDir(*files::TempDir::create("lumivane-media-test-"));
        ASSERT_TRUE(process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=1.5", "-codec:a", "libmp3lame",
                                  "-b:a", "192k", (dir() / "tone.mp3").string()})
                        ->success());
        ASSERT_TRUE(process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=duration=2:size=64x48:rate=10", "-c:v", "libvpx",
                                  (dir() / "clip.webm").string()})
                        ->success());
        ASSERT_TRUE(files::write_atomic(dir() / "notes.txt", "not media at all\n"));
        // Not media either, under a media file's name.
        ASSERT_TRUE(files::write_atomic(dir() / "notes.webm", "not media at all\n"));
    }
    static void TearDownTestSuite() { delete dir_; }
    static fs::path dir() { return dir_->path(); }
    // The decoded length in seconds (samples at 44.1 kHz, exact for gapless MP3).
    static double decoded_seconds(const fs::path& p) {
        // Mono s16le output has two bytes per sample, so 88200 bytes at 44100 Hz is 88200 / 2 /
        // 44100 = 1.0 s. A run that does not start gives -1.
        auto out = process::run({"ffmpeg", "-v", "error", "-i", p.string(), "-f", "s16le", "-ac",
                                 "1", "-ar", "44100", "-"});
        EXPECT_TRUE(out && out->success()) << p;
        return out ? double(out->out.size()) / 2.0 / 44100.0 : -1;
    }
    static files::TempDir* dir_;
};
files::TempDir* Media::dir_ = nullptr;

// Sets or unsets a variable until the end of its scope, then puts back the earlier value, or
// removes the variable if it had none. The tests' nested blocks depend on each destructor running
// before the next EnvVar is made.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(std::string n, std::optional<std::string> value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str()))
            old = v;
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    ~EnvVar() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

} // namespace

// The order shown is: the trimmed override from the variable, then entries under HOME, then the
// fixed install paths, then the bare name for a PATH lookup. The ffprobe entry under HOME points
// into a different subpath than the ffmpeg one.
TEST(CommandCandidates, OrderAndSkippedEntries) {
    test::TempHome home;
    fs::path h = home.path();
    {
        EnvVar env("LUMIVANE_FFMPEG", "  /custom/ffmpeg \n");
        EXPECT_EQ(
            command_candidates("LUMIVANE_FFMPEG", "ffmpeg"),
            (std::vector<std::string>{
                "/custom/ffmpeg", (h / ".local/bin/ffmpeg").string(),
                (h / "Downloads/LumiVane-Recordings/node_modules/ffmpeg-static/ffmpeg").string(),
                "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "ffmpeg"}));
    }
    {
        // A value that is only whitespace is dropped, not kept as an empty path.
        EnvVar env("LUMIVANE_FFPROBE", " \t ");
        EXPECT_EQ(command_candidates("LUMIVANE_FFPROBE", "ffprobe"),
                  (std::vector<std::string>{(h / ".local/bin/ffprobe").string(),
                                            (h / "Downloads/LumiVane-Recordings/node_modules/"
                                                 "ffprobe-static/bin/darwin/arm64/ffprobe")
                                                .string(),
                                            "/opt/homebrew/bin/ffprobe", "/usr/local/bin/ffprobe",
                                            "ffprobe"}));
    }
    // Without HOME, both entries under HOME disappear and only the fixed paths and the bare name
    // remain. This EnvVar lasts to the end of the test.
    EnvVar no_home("HOME", std::nullopt);
    EXPECT_EQ(command_candidates("LUMIVANE_FFPROBE", "ffprobe"),
              (std::vector<std::string>{"/opt/homebrew/bin/ffprobe", "/usr/local/bin/ffprobe",
                                        "ffprobe"}));
}

// command_path returns the first candidate whose version run succeeds. A broken override is
// skipped in favour of the link in ~/.local/bin, and a working override wins over it. When no
// candidate works, the bare name comes back unchanged.
TEST(CommandPath, FirstCandidateWhoseVersionRunPasses) {
    test::TempHome home;
    test::ToolDir tools;
    fs::path local = home.path() / ".local" / "bin";
    fs::create_directories(local);
    // passes only when asked for its version
    fs::path good = tools.script("good", "[ \"$1\" = -version ] && exit 0; exit 2");
    fs::create_symlink(good, local / "lumivane-test-tool");
    fs::path broken = tools.script("broken", "echo broken >&2; exit 1");
    {
        EnvVar env("LUMIVANE_TEST_TOOL", broken.string());
        EXPECT_EQ(command_path("LUMIVANE_TEST_TOOL", "lumivane-test-tool"),
                  (local / "lumivane-test-tool").string());
    }
    {
        EnvVar env("LUMIVANE_TEST_TOOL", good.string());
        EXPECT_EQ(command_path("LUMIVANE_TEST_TOOL", "lumivane-test-tool"), good.string());
    }
    EnvVar env("LUMIVANE_TEST_TOOL", broken.string());
    EXPECT_EQ(command_path("LUMIVANE_TEST_TOOL", "lumivane-no-such-tool"), "lumivane-no-such-tool");
}

TEST(CommandPath, FoundToolsAreKeptForTheProcess) {
    // Both calls return the same object, which shows the path is found once and kept for the rest
    // of the process.
    const std::string& first = ffmpeg_path();
    EXPECT_EQ(&first, &ffmpeg_path());
    auto version = process::run({first, "-version"});
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->success());
    EXPECT_TRUE(process::run({ffprobe_path(), "-version"})->success());
}

// Success ignores stdout. Failure with silent stderr gives "<name> failed."; otherwise the trimmed
// stderr follows a colon. An invalid byte becomes U+FFFD. With a banner and input description in
// front, only the final error line is kept. A launch failure reports the OS error text and its
// number.
TEST(RunCommand, Messages) {
    test::ToolDir tools;
    struct Case {
        std::string script;
        std::string expected; // empty: success
    };
    const Case cases[] = {
        {"exit 0", ""},
        {"echo noisy; exit 0", ""},
        {"exit 1", "Tool X failed."},
        {"printf '  disk full\\n\\n' >&2; exit 1", "Tool X failed: disk full"},
        {"printf 'bad \\377 byte' >&2; exit 2", "Tool X failed: bad \xEF\xBF\xBD byte"},
        // A banner and an input description before the error: only the error is shown.
        {"printf 'tool version 5.1\\n  built with gcc\\nInput #0, webm:\\n  Stream #0:0: "
         "Video\\nOutput file #0 does not contain any stream\\n\\n' >&2; exit 1",
         "Tool X failed: Output file #0 does not contain any stream"},
    };
    // Each case gets its own script name so the scripts do not overwrite each other.
    int i = 0;
    for (const auto& c : cases) {
        fs::path tool = tools.script("t" + std::to_string(i++), c.script);
        auto r = run_command({tool.string()}, "Tool X");
        if (c.expected.empty())
            EXPECT_TRUE(r) << c.script;
        else
            EXPECT_EQ(r.error(), c.expected) << c.script;
    }
    auto missing = run_command({"/nonexistent/tool"}, "Tool X");
    EXPECT_EQ(missing.error(), "Could not start Tool X: No such file or directory (os error 2)");
}

// read_process_stream_tail has to drain the pipe while the writes are going on. 100000 bytes is
// more than a default Linux pipe holds, so without that the loop below would block. The result is
// the last kStreamTailBytes of the text, trimmed.
TEST(StreamTail, KeepsOnlyTheLastBytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto tail = read_process_stream_tail(UniqueFd(fds[0]));
    std::string sent;
    for (int i = 0; sent.size() < 100000; ++i)
        sent += "line " + std::to_string(i) + "\n";
    // Writes in chunks of at most 7000 bytes and advances by whatever write reports, so partial
    // writes are handled.
    for (std::size_t done = 0; done < sent.size();) {
        ssize_t w =
            write(fds[1], sent.data() + done, std::min<std::size_t>(7000, sent.size() - done));
        ASSERT_GT(w, 0);
        done += std::size_t(w);
    }
    // Closing the write end gives the reader end-of-file, which lets get() return.
    close(fds[1]);
    std::string got = tail.get();
    EXPECT_EQ(got, text::trim(sent.substr(sent.size() - kStreamTailBytes)));
}

TEST(TailedRun, HangingToolIsKilledWithBoundedOutput) {
    test::ToolDir tools;
    // floods both streams (far more than a pipe holds), says so, then hangs
    fs::path hanging = tools.path() / "hanging";
    // The marker file is only touched after all 8000 lines are written. That can only happen if
    // TailedRun keeps both pipes drained while the tool runs.
    fs::path tool = tools.script(
        "flood",
        "i=0; while [ $i -lt 4000 ]; do echo \"err $i\" >&2; echo \"out $i\"; i=$((i+1)); done; "
        "echo last-words >&2; touch '" +
            hanging.string() + "'; exec sleep 60");
    auto run = TailedRun::start({tool.string()});
    ASSERT_TRUE(run) << run.error();
    // it only gets this far when nobody left its pipes full
    for (int i = 0; i < 1000 && !fs::exists(hanging); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(hanging));
    // wait_for gives false while the tool is still alive. kill then ends it with SIGKILL and
    // returns both tails with their trailing newline trimmed.
    EXPECT_FALSE(run->wait_for(100ms));
    auto done = run->kill();
    EXPECT_EQ(done.signal, SIGKILL);
    EXPECT_LE(done.err_tail.size(), kStreamTailBytes);
    EXPECT_TRUE(done.err_tail.ends_with("err 3999\nlast-words"))
        << done.err_tail.substr(done.err_tail.size() - 40);
    EXPECT_TRUE(done.out_tail.ends_with("out 3999"));

    // 5000 stderr lines overflow the tail. The error is the "<name> failed: " prefix plus the
    // tail, so its length is bounded by the tail size plus a short prefix; the 40 leaves room for
    // the 22-character prefix.
    fs::path failing = tools.script(
        "failing", "i=0; while [ $i -lt 5000 ]; do echo \"e $i\" >&2; i=$((i+1)); done; exit 3");
    auto r = run_long_command({failing.string()}, "FFmpeg render");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("FFmpeg render failed: ")) << r.error().substr(0, 60);
    EXPECT_TRUE(r.error().ends_with("e 4999"));
    EXPECT_LE(r.error().size(), kStreamTailBytes + 40);
    EXPECT_EQ(run_long_command({tools.script("quiet", "exit 4").string()}, "FFmpeg render").error(),
              "FFmpeg render failed.");
}

// Reads HH:MM:SS.ss from a Duration line, so 00:01:02.50 is 62 + 0.5 = 62.5 s. N/A, a zero length
// and a field without hours all fail. The error quotes the trimmed text, and whitespace-only text
// gives the short message ending in a period.
TEST(FfmpegDescription, DurationLine) {
    struct Case {
        std::string text;
        double seconds; // < 0: failure
    };
    const Case cases[] = {
        {"Input #0, mp3\n  Duration: 00:01:02.50, start: 0.0, bitrate: 192 kb/s", 62.5},
        {"  Duration: 01:00:00.00", 3600},
        {"  Duration: N/A, bitrate: N/A", -1},
        {"  Duration: 00:00:00.00, start", -1},
        {"  Duration: 00:05, start", -1},
        {"no such line", -1},
    };
    for (const auto& c : cases) {
        auto d = duration_from_ffmpeg_description(c.text);
        if (c.seconds >= 0) {
            ASSERT_TRUE(d) << c.text;
            EXPECT_DOUBLE_EQ(*d, c.seconds);
        } else {
            ASSERT_FALSE(d) << c.text;
            EXPECT_EQ(d.error(), "FFmpeg did not report a media duration: " + text::trim(c.text));
        }
    }
    EXPECT_EQ(duration_from_ffmpeg_description(" \n").error(),
              "FFmpeg did not report a media duration.");
}

// A positive numeric durationMs wins. Otherwise the largest atMs among the events is used, so 3400
// gives 3.4 even though it is not the last event. Strings, negative values and events without atMs
// do not count, and a non-object gives nothing.
TEST(MetadataDuration, FromDurationOrLatestEvent) {
    struct Case {
        const char* metadata;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {R"({"durationMs": 12000})", 12.0},
        {R"({"durationMs": 0, "events": [{"atMs": 1200}, {"atMs": 3400}, {"atMs": 2000}]})", 3.4},
        {R"({"durationMs": "9000", "events": [{"atMs": -5}, {"atMs": "7"}, {"x": 1}]})",
         std::nullopt},
        {R"({"events": []})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metadata_duration_seconds(json::parse(c.metadata)), c.seconds) << c.metadata;
}

TEST_F(Media, DurationsOfRealMedia) {
    auto tone = media_duration_seconds(dir() / "tone.mp3");
    ASSERT_TRUE(tone) << tone.error();
    EXPECT_NEAR(*tone, 1.5, 0.1);
    auto clip = media_duration_seconds(dir() / "clip.webm");
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_NEAR(*clip, 2.0, 0.05);
    // A take lasts as long as the longer of its file and its timeline: an older take's
    // file ends at its last screen change while its timeline runs on to Stop.
    const std::pair<const char*, double> takes[] = {
        {R"({})", 2.0},
        {R"({"durationMs": 6500})", 6.5},
        {R"({"durationMs": 0, "events": [{"type": "marker", "atMs": 4200}]})", 4.2},
        {R"({"durationMs": 1500})", 2.0},
    };
    for (const auto& [metadata, seconds] : takes) {
        auto video = video_duration_seconds(dir() / "clip.webm", json::parse(metadata));
        ASSERT_TRUE(video) << metadata;
        EXPECT_NEAR(*video, seconds, 0.05) << metadata;
    }
}

// When each frame of a take is shown, read from its packets: a frame only where the
// picture changed, gaps and all.
TEST_F(Media, FrameTimesOfAStillScreen) {
    // Frames exist only at the listed times, so there is a gap of nearly four seconds between 0.5
    // and 4.25. write_gappy_take returns an empty string on success.
    test::GappyTake take;
    take.frames = {{0.0, "red"}, {0.5, "blue"}, {4.25, "white"}, {4.3, "black"}};
    take.sound_seconds = 5;
    ASSERT_EQ(test::write_gappy_take(dir() / "still.webm", take), "");
    auto times = video_frame_times(dir() / "still.webm");
    ASSERT_TRUE(times) << times.error();
    ASSERT_EQ(times->size(), take.frames.size());
    for (std::size_t i = 0; i < take.frames.size(); ++i)
        EXPECT_NEAR((*times)[i], take.frames[i].at, 0.01) << i;
    // A file without pictures has no frame times; one that is no media, an error.
    EXPECT_EQ(video_frame_times(dir() / "tone.mp3").value_or(std::vector<double>{1}),
              std::vector<double>{});
    EXPECT_FALSE(video_frame_times(dir() / "notes.webm"));
}

TEST_F(Media, FfmpegFallbackWhenFfprobeSaysNA) {
    test::ToolDir tools;
    // The first field is the ffmpeg to use and the second is ffprobe. This ffprobe always prints
    // N/A, which forces the ffmpeg fallback; with ffmpeg unset, the found ffmpeg is used.
    Tools na{std::nullopt, tools.script("ffprobe", "echo N/A").string()};
    // the real ffmpeg reads the duration from its input description
    auto d = media_duration_seconds(dir() / "clip.webm", na);
    ASSERT_TRUE(d) << d.error();
    EXPECT_NEAR(*d, 2.0, 0.05);

    // This fake ffmpeg exits 1 but still prints a Duration line, and that line is used: the
    // fallback reads the description whatever the exit status.
    Tools fake{tools.script("ffmpeg", "echo '  Duration: 00:01:02.50, start: 0.000000' >&2; exit 1")
                   .string(),
               na.ffprobe};
    EXPECT_DOUBLE_EQ(*media_duration_seconds(dir() / "clip.webm", fake), 62.5);

    // When both tools fail, the message joins the ffprobe reason and the fallback's reason with ";
    // ".
    auto both = media_duration_seconds(dir() / "notes.webm", na);
    ASSERT_FALSE(both);
    EXPECT_TRUE(
        both.error().starts_with("FFprobe returned an invalid duration: N/A; FFmpeg duration "
                                 "fallback also failed: FFmpeg did not report a media duration: "))
        << both.error();
}

// Maps ffprobe outcomes to messages: a silent failure, a failure with stderr, a zero or negative
// value (both counted as empty) and text that is not a number. The ffmpeg script exits silently,
// so every case ends with the same fallback message.
TEST_F(Media, DurationFailuresAndMetadataFallback) {
    test::ToolDir tools;
    struct Case {
        std::string ffprobe_script;
        std::string first_message;
    };
    const Case cases[] = {
        {"exit 1", "FFprobe could not read the media duration."},
        {"echo 'moov atom not found' >&2; exit 1",
         "FFprobe could not read the media duration: moov atom not found"},
        {"echo 0.000000", "FFprobe returned an empty media duration."},
        {"echo -3", "FFprobe returned an empty media duration."},
        {"echo abc", "FFprobe returned an invalid duration: abc"},
    };
    Tools t;
    t.ffmpeg = tools.script("ffmpeg", "exit 1").string();
    int i = 0;
    for (const auto& c : cases) {
        t.ffprobe = tools.script("ffprobe" + std::to_string(i++), c.ffprobe_script).string();
        auto d = media_duration_seconds(dir() / "clip.webm", t);
        ASSERT_FALSE(d) << c.ffprobe_script;
        EXPECT_EQ(d.error(), c.first_message +
                                 "; FFmpeg duration fallback also failed: FFmpeg did not "
                                 "report a media duration.");
    }
    // Tools that cannot start report the OS error for each of the two steps.
    t.ffprobe = "/nonexistent/ffprobe";
    t.ffmpeg = "/nonexistent/ffmpeg";
    auto none = media_duration_seconds(dir() / "clip.webm", t);
    EXPECT_EQ(none.error(),
              "Could not start FFprobe: No such file or directory (os error 2); FFmpeg "
              "duration fallback also failed: Could not start FFmpeg duration probe: No "
              "such file or directory (os error 2)");

    // When the file cannot be read, a positive durationMs in the metadata is enough. With no
    // usable metadata, the error quotes ffprobe's report.
    auto from_metadata =
        video_duration_seconds(dir() / "notes.webm", json::parse(R"({"durationMs": 4000})"));
    ASSERT_TRUE(from_metadata);
    EXPECT_DOUBLE_EQ(*from_metadata, 4.0);
    auto nothing = video_duration_seconds(dir() / "notes.webm", json::object());
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(nothing.error().starts_with(
        "Could not determine recording duration. FFprobe reported: FFprobe "
        "could not read the media duration: "))
        << nothing.error();
}

TEST_F(Media, SilencePaddingAndPauses) {
    files::TempDir out = *files::TempDir::create("lumivane-media-out-");
    fs::path silence = out.path() / "silence.mp3";
    // A silence of 0.01 s and a NaN length both decode to 0.080 s, so very short or invalid
    // lengths give the same short clip.
    ASSERT_TRUE(write_silence_audio(silence, 0.01));
    EXPECT_NEAR(decoded_seconds(silence), 0.080, 0.0005);
    ASSERT_TRUE(write_silence_audio(silence, NAN));
    EXPECT_NEAR(decoded_seconds(silence), 0.080, 0.0005);

    // Each pair is the requested length and the decoded result for the 1.5 s tone: 2.5 pads it
    // out, 1.0 cuts it down, and 0.0 gives the same 0.08 s as the silence above.
    const std::pair<double, double> pads[] = {{2.5, 2.5}, {1.0, 1.0}, {0.0, 0.08}};
    for (const auto& [want, got] : pads) {
        fs::path padded = out.path() / "padded.mp3";
        ASSERT_TRUE(pad_audio_to_duration(dir() / "tone.mp3", padded, want));
        EXPECT_NEAR(decoded_seconds(padded), got, 0.0005) << want;
    }

    fs::path paused = out.path() / "paused.mp3";
    // 0.7 s of silence is added after the tone; the tolerance of 0.03 allows for MP3 frame
    // rounding.
    ASSERT_TRUE(append_silence_to_audio(dir() / "tone.mp3", paused, 0.7));
    EXPECT_NEAR(decoded_seconds(paused), decoded_seconds(dir() / "tone.mp3") + 0.7, 0.03);

    fs::path copied = out.path() / "copied.mp3";
    // A pause of 0.04 s leaves the output byte for byte equal to the input, so a pause this short
    // is a copy. This is also why the missing source below fails with a copy error.
    ASSERT_TRUE(append_silence_to_audio(dir() / "tone.mp3", copied, 0.04));
    EXPECT_EQ(files::read(copied).value(), files::read(dir() / "tone.mp3").value());
    auto missing = append_silence_to_audio(out.path() / "none.mp3", copied, 0.0);
    EXPECT_TRUE(missing.error().starts_with("Could not copy narration segment: "))
        << missing.error();

    auto broken = pad_audio_to_duration(dir() / "notes.webm", out.path() / "x.mp3", 1.0);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("FFmpeg narration segment padding failed: "))
        << broken.error();
}

TEST_F(Media, ConcatListWithApostropheWorksWithFfmpeg) {
    files::TempDir out = *files::TempDir::create("lumivane-media-out-");
    fs::path odd = out.path() / "it's a take.mp3";
    fs::copy_file(dir() / "tone.mp3", odd);
    fs::path list = out.path() / "list.txt";
    ASSERT_TRUE(write_concat_list(list, {dir() / "tone.mp3", odd}));
    // Each entry is one "file '<path>'" line. The apostrophe is written as '\'' (close the quote,
    // escaped quote, reopen), which ffmpeg's concat reader accepts, as the join below proves.
    EXPECT_EQ(files::read(list).value(), "file '" + (dir() / "tone.mp3").string() + "'\nfile '" +
                                             out.path().string() + "/it'\\''s a take.mp3'\n");
    fs::path joined = out.path() / "joined.mp3";
    // -safe 0 lets the concat demuxer take the absolute paths in the list; 1.5 s + 1.5 s gives
    // about 3.0 s.
    ASSERT_TRUE(run_command({ffmpeg_path(), "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                             list.string(), "-c", "copy", joined.string()},
                            "FFmpeg concat"));
    EXPECT_NEAR(*media_duration_seconds(joined), 3.0, 0.15);

    // An empty input list writes an empty file. A list whose parent folder is missing fails with
    // the prepare message.
    ASSERT_TRUE(write_concat_list(list, {}));
    EXPECT_EQ(files::read(list).value(), "");
    auto bad = write_concat_list(out.path() / "missing" / "list.txt", {odd});
    EXPECT_TRUE(bad.error().starts_with("Could not prepare concat list: ")) << bad.error();
}

TEST(WriteBytes, EmptyAndFailingWrites) {
    test::TempHome home;
    fs::path f = home.path() / "voice.mp3";
    ASSERT_TRUE(write_bytes(f, "abc", "narration audio"));
    EXPECT_EQ(files::read(f).value(), "abc");
    // Empty data is reported with the label as an error, yet the file is still left empty, as the
    // next check shows.
    auto empty = write_bytes(f, "", "narration audio");
    EXPECT_EQ(empty.error(), "narration audio was empty.");
    EXPECT_EQ(files::read(f).value(), "");
    auto bad = write_bytes(home.path() / "no" / "voice.mp3", "abc", "narration audio");
    EXPECT_TRUE(bad.error().starts_with("Could not save narration audio: ")) << bad.error();
}

// Eight threads call get together. The search runs once, the others wait for it, and each caller
// receives the same string.
TEST(CommandPath, CellSearchesOnceForConcurrentCallers) {
    CommandPathCell cell;
    std::atomic<int> searches = 0;
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            seen[i] = cell.get([&] {
                ++searches;
                std::this_thread::sleep_for(50ms); // the others arrive meanwhile and wait
                return std::string("/found/ffmpeg");
            });
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(searches.load(), 1);
    for (const auto& s : seen)
        EXPECT_EQ(s, "/found/ffmpeg");
}

namespace {
// Counts the times a file is opened while it is watched.
class OpenWatch {
  public:
    // The descriptor is non-blocking, so opens() stops once the queue is empty instead of waiting
    // for the next event.
    explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN), 0);
    }
    // Reading uses up the queued events, so each call counts only the opens since the previous
    // call.
    int opens() {
        int n = 0;
        // Aligned so that the cast to inotify_event below is valid. Each event is its fixed header
        // plus len bytes of name, which is how p moves to the next event.
        alignas(inotify_event) char buf[4096];
        for (ssize_t got; (got = ::read(fd_.get(), buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + got;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                n += (e->mask & IN_OPEN) ? 1 : 0;
                p += sizeof(inotify_event) + e->len;
            }
        return n;
    }

  private:
    UniqueFd fd_;
};
} // namespace

// A "take" whose bytes are an HLS playlist naming a video elsewhere: the tools are told
// the take's format and allowed plain files only, so it is refused as damaged and the
// other video is never opened, nor pulled into the take by making it seekable.
TEST_F(Media, PlaylistDressedAsATakeReadsNothingElse) {
    // The real video sits outside the take's folder, so any open of it can only come from
    // following the playlist.
    const fs::path secret = dir() / "elsewhere" / "secret.mkv";
    fs::create_directories(secret.parent_path());
    ASSERT_TRUE(
        process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=duration=3:size=64x48:rate=10", "-c:v", "libvpx", secret.string()})
            ->success());
    const fs::path take = dir() / "take" / "rough-video.webm";
    fs::create_directories(take.parent_path());
    const std::string playlist =
        "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" + secret.string() + "\n#EXT-X-ENDLIST\n";
    ASSERT_TRUE(files::write_atomic(take, playlist));

    OpenWatch watch(secret);
    auto duration = media_duration_seconds(take);
    ASSERT_FALSE(duration) << *duration;
    EXPECT_NE(duration.error().find("Invalid data found when processing input"), std::string::npos)
        << duration.error();
    EXPECT_FALSE(video_frame_times(take));
    EXPECT_FALSE(video_frame_count(take));
    EXPECT_FALSE(video_frame_rate(take));
    auto seekable = recording::remux_take(take);
    ASSERT_FALSE(seekable);
    EXPECT_TRUE(seekable.error().starts_with("Could not make the recording seekable: "))
        << seekable.error();
    // The failed remux leaves the take's bytes exactly as written.
    EXPECT_EQ(files::read(take), playlist);
    EXPECT_EQ(watch.opens(), 0);
    // The real video itself still reads, under its own format.
    EXPECT_NEAR(media_duration_seconds(secret).value_or(0), 3.0, 0.05);
    // After this direct read the watch counts at least one open. That shows the watch works, so
    // the zero count earlier means the tools never opened the file.
    EXPECT_GT(watch.opens(), 0);
}

// Tools are handed only files of a known media kind, and never through a link.
TEST_F(Media, InputsOfUnknownKindsAndLinksAreRefused) {
    // The link points to a valid clip. It is still refused, which shows the check looks at the
    // link itself and not at its target. The messages name only the file, not its folder.
    fs::create_symlink(dir() / "clip.webm", dir() / "linked.webm");
    struct Case {
        std::string name;
        std::string error;
    } cases[] = {
        {"notes.txt", "notes.txt is not a media file LumiVane reads."},
        {"linked.webm", "linked.webm is a symbolic link, which LumiVane does not follow."},
    };
    for (const auto& c : cases) {
        auto d = media_duration_seconds(dir() / c.name);
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error(), c.error);
        EXPECT_FALSE(video_frame_times(dir() / c.name)) << c.name;
    }
}
