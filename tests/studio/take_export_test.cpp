#include "core/files.hpp"
#include "core/process.hpp"
#include "studio/take_export.hpp"
#include "support/gappy_take.hpp"
#include "support/tool_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// The tools by name: the process-wide cells stay unset for tests that point them elsewhere.
const media::Tools kTools{"ffmpeg", "ffprobe"};
constexpr double kFrame = 1.0 / 30;

std::string codecs(const fs::path& file) {
    auto probe = process::run({"ffprobe", "-v", "error", "-show_entries",
                               "stream=codec_type,codec_name", "-of", "csv=p=0", file.string()});
    return probe && probe->success() ? probe->out : "ffprobe failed";
}

std::string probe_entry(const fs::path& file, const std::string& stream, const std::string& entry) {
    auto probe = process::run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                               entry, "-of", "csv=p=0", file.string()});
    return probe && probe->success() && !probe->out.empty() ? probe->out : "nan";
}

// The frame shown at `seconds`: the last one whose time is not after it.
std::string picture_at(const fs::path& video, double seconds) {
    auto times = media::video_frame_times(video, kTools);
    if (!times || times->empty())
        return {};
    auto after = std::upper_bound(times->begin(), times->end(), seconds + 1e-6);
    std::uint64_t index = after == times->begin() ? 0 : std::uint64_t(after - times->begin() - 1);
    return test::decoded_frame(video, index);
}

// Where the sound first rises above a quiet level at or after `from`, in seconds of the
// sound as a player decodes it (one sample after another, from the file's start).
double sound_onset(const fs::path& file, double from) {
    constexpr int kRate = 8000;
    auto run = process::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac",
                             "1", "-ar", std::to_string(kRate), "-f", "s16le", "-"});
    if (!run || !run->success())
        return -1;
    const std::string& pcm = run->out;
    for (std::size_t i = std::size_t(from * kRate); 2 * i + 1 < pcm.size(); ++i) {
        std::int16_t sample;
        std::memcpy(&sample, pcm.data() + 2 * i, 2);
        if (std::abs(int(sample)) > 1000)
            return double(i) / kRate;
    }
    return -1;
}

bool leftovers_in(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".lumivane-export-"))
            return true;
    return false;
}

// A take as the app records one, with a still screen from 1.0 s to 3.5 s and a stall in
// its sound from 1.2 s to 2.6 s.
test::GappyTake still_take() {
    test::GappyTake take;
    take.frames = {{0.0, "red"}, {0.5, "lime"}, {1.0, "blue"}, {3.5, "yellow"}, {4.2, "white"}};
    take.sound_seconds = 5.0;
    take.tones = {0.3, 3.0};
    take.holes = {{1.2, 2.6}};
    return take;
}

} // namespace

TEST(TakeExport, FreeNames) {
    auto dir = files::TempDir::create("lumivane-export-names-");
    ASSERT_TRUE(dir);
    const fs::path& d = dir->path();
    struct Case {
        std::vector<std::string> present; // made before the call (a "->" name is a dangling link)
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {{}, "talk.mp4"},
             {{"talk.mp4"}, "talk (2).mp4"},
             {{"talk.mp4", "talk (2).mp4", "->talk (3).mp4"}, "talk (4).mp4"},
             {{"talk (2).mp4"}, "talk.mp4"},
         }) {
        for (const auto& entry : fs::directory_iterator(d))
            fs::remove(entry.path());
        for (const std::string& name : c.present) {
            if (name.starts_with("->"))
                fs::create_symlink(d / "gone", d / name.substr(2));
            else
                ASSERT_TRUE(files::write_atomic(d / name, "x"));
        }
        EXPECT_EQ(free_export_path(d, "talk", ".mp4"), d / c.expected) << c.expected;
    }
    EXPECT_EQ(export_file_name("/r/Demo take 3.webm"), "Demo take 3.mp4");
    EXPECT_EQ(export_file_name("/r/final.mov"), "final.mp4");
}

// The take's picture, its sound and its length, as players see them.
TEST(TakeExport, KeepsTheTakeAsRecorded) {
    auto dir = files::TempDir::create("lumivane-export-");
    ASSERT_TRUE(dir);
    const test::GappyTake gappy = still_take();
    const fs::path take = dir->path() / "Demo take.webm";
    ASSERT_EQ(test::write_gappy_take(take, gappy), "");
    // The same take recorded without a microphone.
    const fs::path mute = dir->path() / "Mute take.webm";
    auto stripped = process::run(
        {"ffmpeg", "-v", "error", "-i", take.string(), "-map", "0:v", "-c", "copy", mute.string()});
    ASSERT_TRUE(stripped && stripped->success()) << (stripped ? stripped->err : stripped.error());

    for (const fs::path& source : {take, mute}) {
        SCOPED_TRACE(source.filename().string());
        const fs::path out = dir->path() / "out" / export_file_name(source);
        fs::create_directories(out.parent_path());
        std::vector<unsigned> seen;
        FileExportOptions options{kTools, [&](unsigned p) { seen.push_back(p); }};
        auto done = export_take_mp4(source, out, options);
        ASSERT_TRUE(done) << done.error();

        // Both streams, as H.264 and AAC (a silent track for the take without sound).
        EXPECT_EQ(codecs(out), "h264,video\naac,audio\n");
        // As long as the take, within a frame.
        auto want = media::media_duration_seconds(source, kTools);
        auto got = media::media_duration_seconds(out, kTools);
        ASSERT_TRUE(want && got);
        EXPECT_NEAR(*got, *want, kFrame);
        // The picture track runs to the last frame (a player reading the track's own length
        // shows all of it).
        EXPECT_GE(std::stod(probe_entry(out, "v:0", "stream=duration")), gappy.frames.back().at);
        // One frame for each of the take's (none added while the screen was still) ...
        auto frames = media::video_frame_count(out, kTools);
        ASSERT_TRUE(frames);
        EXPECT_EQ(*frames, gappy.frames.size());
        // ... each showing when it did in the take.
        for (double t : {0.2, 0.7, 1.5, 3.0, 3.4, 3.6, 4.5}) {
            auto expected = std::find_if(gappy.frames.rbegin(), gappy.frames.rend(),
                                         [t](const auto& f) { return f.at <= t; });
            EXPECT_GT(test::psnr(picture_at(out, t),
                                 test::solid_colour(expected->colour, gappy.width, gappy.height)),
                      30)
                << "at " << t << " s";
        }
        // Percentages rising to 100.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 0u);
        EXPECT_EQ(seen.back(), 100u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
                    std::adjacent_find(seen.begin(), seen.end()) == seen.end());
        EXPECT_FALSE(leftovers_in(out.parent_path()));
    }
    // The sound after the stall is where it was: the tone at 3.0 s plays at 3.0 s.
    const fs::path out = dir->path() / "out" / "Demo take.mp4";
    EXPECT_NEAR(sound_onset(out, 1.0), 3.0, 0.03);
    EXPECT_NEAR(sound_onset(out, 0.0), 0.3, 0.03);
}

// A failed export says what ffmpeg said, leaves no file behind and keeps the one that was
// there under the chosen name.
TEST(TakeExport, FailureLeavesNothingBehind) {
    auto dir = files::TempDir::create("lumivane-export-");
    ASSERT_TRUE(dir);
    const fs::path& d = dir->path();
    const fs::path target = d / "talk.mp4";
    ASSERT_TRUE(files::write_atomic(target, "an earlier export"));

    // Not a take at all.
    const fs::path broken = d / "broken.webm";
    ASSERT_TRUE(files::write_atomic(broken, "these are not the bytes of a video"));
    auto failed = export_take_mp4(broken, target, {kTools, {}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Export failed: ")) << failed.error();

    // A real take that ffmpeg gives up on half-way: it fails with its last line, not its
    // closing "Conversion failed!".
    const fs::path take = d / "take.webm";
    ASSERT_EQ(test::write_gappy_take(take, still_take()), "");
    test::ToolDir tools;
    auto half = tools.script("ffmpeg-half-way", "for a; do out=\"$a\"; done\n"
                                                "printf 'part' > \"${out#file:}\"\n"
                                                "echo 'frame=  10 fps=0.0' >&2\n"
                                                "echo 'Error writing trailer: No space left on "
                                                "device' >&2\n"
                                                "echo 'Conversion failed!' >&2\n"
                                                "exit 1");
    failed = export_take_mp4(take, target, {{half.string(), "ffprobe"}, {}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Export failed: Error writing trailer: No space left on device");
    failed = export_final_video(take, target, {{half.string(), "ffprobe"}, {}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Export failed: Error writing trailer: No space left on device");

    // A folder that is not there.
    failed = export_take_mp4(take, d / "gone" / "talk.mp4", {kTools, {}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "Export failed: the folder " + (d / "gone").string() + " is not there.");

    EXPECT_EQ(*files::read(target), "an earlier export");
    EXPECT_FALSE(leftovers_in(d));
}

TEST(TakeExport, FinalVideoCopiedOrRemuxed) {
    auto dir = files::TempDir::create("lumivane-export-");
    ASSERT_TRUE(dir);
    const fs::path& d = dir->path();
    const fs::path webm = d / "final.webm";
    ASSERT_EQ(test::write_gappy_take(webm, still_take()), "");
    const fs::path mp4 = d / "final.mp4";
    ASSERT_TRUE(export_take_mp4(webm, mp4, {kTools, {}}));
    fs::create_directories(d / "out");

    // An MP4 is the same bytes.
    std::vector<unsigned> seen;
    auto done = export_final_video(mp4, d / "out" / "a.mp4",
                                   {kTools, [&](unsigned p) { seen.push_back(p); }});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*files::read(d / "out" / "a.mp4"), *files::read(mp4));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100u);

    // Anything else becomes an MP4 holding the same streams for as long.
    done = export_final_video(webm, d / "out" / "b.mp4", {kTools, {}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(codecs(d / "out" / "b.mp4"), "vp9,video\nopus,audio\n");
    EXPECT_NEAR(*media::media_duration_seconds(d / "out" / "b.mp4", kTools),
                *media::media_duration_seconds(webm, kTools), kFrame);

    // What is not a file is refused by name.
    fs::create_symlink(mp4, d / "link.mp4");
    auto failed = export_final_video(d / "link.mp4", d / "out" / "c.mp4", {kTools, {}});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("symbolic link"), std::string::npos) << failed.error();
    EXPECT_FALSE(fs::exists(d / "out" / "c.mp4"));
    EXPECT_FALSE(leftovers_in(d / "out"));
}
