/*
 * Tests the guided clean-take export: the time limit derived from a take's length, a real FFmpeg
 * run whose output is probed for codecs and length, and shell scripts given as the ffmpeg tool
 * that record their arguments, fail, or hang. The export takes the source take, an output path,
 * the timeline JSON (whose durationMs sets where the cut falls) and GuidedExportOptions, whose
 * tools and limit fields pick the binaries and the kill deadline. It returns a result whose
 * error() carries the message shown to the user. The real-run test needs ffmpeg and ffprobe on the
 * PATH.
 */
#include "core/files.hpp"
#include "core/process.hpp"
#include "studio/guided_export.hpp"
#include "support/tool_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

using namespace lumivane;
using namespace lumivane::studio;

// The pairs pin the limit in seconds against the take's length in seconds: 120 is the floor up to
// 15 s, 15.1 s already lifts it to 121, 50 s gives 260, and 420 is the cap, reached by 90 s and
// held at 500.
TEST(GuidedExport, TimeLimit) {
    for (auto [d, limit] : std::vector<std::pair<double, long long>>{
             {1, 120}, {15, 120}, {15.1, 121}, {50, 260}, {90, 420}, {500, 420}})
        EXPECT_EQ(guided_export_time_limit(d).count(), limit) << d;
}

TEST(GuidedExport, ExportsARealTakeAsH264AndAac) {
    auto dir = files::TempDir::create("lumivane-guided-");
    ASSERT_TRUE(dir);
    fs::path take = dir->path() / "rough-video.webm";
    // A 3 s, 64x48, 10 fps test pattern with a 300 Hz tone, encoded as VP8/Opus WebM, so the input
    // codecs differ from the H.264/AAC the export must produce; -shortest keeps both streams the
    // same length.
    auto made = process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc=duration=3:size=64x48:rate=10", "-f", "lavfi", "-i",
                              "sine=frequency=300:duration=3", "-c:v", "libvpx", "-c:a", "libopus",
                              "-shortest", take.string()});
    ASSERT_TRUE(made && made->success());
    fs::path out = dir->path() / "final-video-guided-clean-take.mp4";
    // The tools by name: the process-wide cells stay unset for tests that point them
    // elsewhere.
    GuidedExportOptions options;
    options.tools = {"ffmpeg", "ffprobe"};
    // The timeline says the take lasted 2 s: the export stops there.
    auto done = export_guided_clean_take_mp4(take, out, json{{"durationMs", 2000}}, options);
    ASSERT_TRUE(done) << done.error();
    auto probe = process::run({"ffprobe", "-v", "error", "-show_entries",
                               "stream=codec_name:format=duration", "-of", "compact=p=0:nk=1",
                               out.string()});
    ASSERT_TRUE(probe && probe->success());
    // ffprobe prints one bare value per line with no keys, so finding h264 and aac shows both
    // streams were re-encoded.
    EXPECT_NE(probe->out.find("h264"), std::string::npos) << probe->out;
    EXPECT_NE(probe->out.find("aac"), std::string::npos) << probe->out;
    auto seconds = media::media_duration_seconds(out, options.tools);
    ASSERT_TRUE(seconds) << seconds.error();
    // The 3 s source is cut to the timeline's 2 s; 0.15 s allows for frame and audio-packet
    // boundaries at 10 fps.
    EXPECT_NEAR(*seconds, 2.0, 0.15);
}

TEST(GuidedExport, ArgumentsFailuresAndTimeOut) {
    test::ToolDir tools;
    auto dir = files::TempDir::create("lumivane-guided-");
    ASSERT_TRUE(dir);
    fs::path log = dir->path() / "args.txt";
    // The take is handed to ffmpeg under its own format (it has to be a file for that).
    const fs::path in = dir->path() / "in.webm";
    ASSERT_TRUE(files::write_atomic(in, "take bytes"));
    // The script writes each argument on its own line, so the log is the exact argument list in
    // order.
    auto recorder = tools.script("ffmpeg-args",
                                 "for a in \"$@\"; do echo \"$a\"; done > '" + log.string() + "'");
    GuidedExportOptions options;
    options.tools.ffmpeg = recorder.string();
    // The script exits 0 without writing /r/out.mp4, and the export still reports success.
    ASSERT_TRUE(
        export_guided_clean_take_mp4(in, "/r/out.mp4", json{{"durationMs", 2500}}, options));
    auto args = files::read(log);
    ASSERT_TRUE(args);
    // durationMs 2500 becomes -t 2.500, seconds with three decimals; the WebM take is opened as
    // matroska through a file: URL with only the file protocol allowed, and 0:a? maps audio only
    // when the take has any.
    EXPECT_EQ(*args, "-y\n-protocol_whitelist\nfile\n-f\nmatroska\n-i\nfile:" + in.string() +
                         "\n-t\n2.500\n-map\n0:v:0\n-map\n0:a?\n-c:v\nlibx264\n"
                         "-preset\nveryfast\n-crf\n18\n-pix_fmt\nyuv420p\n-c:a\naac\n-b:a\n160k\n"
                         "-shortest\n-movflags\n+faststart\n/r/out.mp4\n");

    options.tools.ffmpeg = tools.script("ffmpeg-fails", "echo 'bad input' >&2; exit 1").string();
    auto failed =
        export_guided_clean_take_mp4(in, "/r/out.mp4", json{{"durationMs", 1000}}, options);
    ASSERT_FALSE(failed);
    // The tool's stderr text follows the colon.
    EXPECT_EQ(failed.error(), "FFmpeg guided clean take export failed: bad input");
    options.tools.ffmpeg = tools.script("ffmpeg-quiet", "exit 3").string();
    failed = export_guided_clean_take_mp4(in, "/r/out.mp4", json{{"durationMs", 1000}}, options);
    ASSERT_FALSE(failed);
    // With nothing on stderr the message ends in a full stop instead.
    EXPECT_EQ(failed.error(), "FFmpeg guided clean take export failed.");
    options.tools.ffmpeg = (dir->path() / "missing-ffmpeg").string();
    failed = export_guided_clean_take_mp4(in, "/r/out.mp4", json{{"durationMs", 1000}}, options);
    ASSERT_FALSE(failed);
    // A path that does not exist fails before any exit code, so the message has its own prefix and
    // the rest comes from the start error.
    EXPECT_TRUE(failed.error().starts_with("Could not start FFmpeg guided clean take export: "))
        << failed.error();

    // A run past its limit is killed; what it printed last is the message.
    options.tools.ffmpeg =
        tools.script("ffmpeg-hangs", "echo 'frame=  12' >&2; exec sleep 60").string();
    // Overrides the limit that a 1000 ms take would otherwise get (120 s by the table above).
    options.limit = std::chrono::milliseconds(300);
    failed = export_guided_clean_take_mp4(in, "/r/out.mp4", json{{"durationMs", 1000}}, options);
    ASSERT_FALSE(failed);
    // The 300 ms limit is reported as 1 seconds, and the script's only stderr line ends the
    // message.
    EXPECT_EQ(failed.error(),
              "FFmpeg guided clean take export timed out after 1 seconds: frame=  12");
}
