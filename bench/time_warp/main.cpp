// The final-video render of a 2-minute 720p take with 12 segments, against one plain
// libx264 veryfast CRF 18 pass over the whole take, side by side in one run; plus the
// sync figures of the rendered file (durations, where each narration starts).
//
//   bench_time_warp [rounds=2] [take.webm]
//
// Without a take it writes one (VP9 + Opus WebM, 1280x720 at 30 fps, 120 s, kept in
// the temporary folder for later runs).
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "platform/key_store.hpp"
#include "recording/library.hpp"
#include "studio/segments.hpp"
#include "studio/time_warp.hpp"
#include "support/fake_speech_service.hpp"
#include "support/temp_home.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::studio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The take's length in seconds. It sets both generated inputs' durations and the metadata's
// durationMs (120 * 1000 = 120000). With 10 s windows it is exactly covered by kSegments segments.
constexpr int kSeconds = 120;
// Twelve 10 s windows tile the 120 s take, and the texts array in make_clips must hold exactly
// this many lines.
constexpr int kSegments = 12;

// A key store that always reports a key and hands out a fixed string, while save and clear do
// nothing, so the render can reach the fake speech service with no stored key.
class BenchKeys final : public platform::KeyStore {
  public:
    bool has_key() override { return true; }
    Status save(std::string_view) override { return {}; }
    Status clear() override { return {}; }
    Result<std::string> read() override { return std::string("sk-bench-0123456789abcdef"); }
    platform::KeyStoreTexts texts() const override { return {}; }
};

// Returns the command's output only on success. If the process cannot start or reports failure, it
// prints the error and exits with code 2, so callers never see a failed run.
process::Output run(const std::vector<std::string>& argv) {
    auto r = process::run(argv);
    if (!r || !r->success()) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(),
                     r ? r->error_text().c_str() : r.error().c_str());
        std::exit(2);
    }
    return *r;
}

// Asks ffprobe for one entry printed bare, without key or wrapper, and parses it with atof, which
// yields 0 when the output is not a number.
double probe(const fs::path& path, const std::string& entry) {
    return std::atof(run({"ffprobe", "-v", "error", "-show_entries", entry, "-of",
                          "default=noprint_wrappers=1:nokey=1", path.string()})
                         .out.c_str());
}

// Reuses the take left in the temporary folder by an earlier run, so the slow VP9 encode happens
// once per machine.
fs::path default_take() {
    fs::path take = fs::temp_directory_path() / "lumivane-bench-take-720p-120s.webm";
    if (fs::exists(take))
        return take;
    std::printf("writing the 2-minute 720p take (once)...\n");
    fs::path partial = take;
    partial += ".partial.webm";
    // A synthetic test pattern and a 440 Hz tone, encoded with VP9 realtime at cpu-used 8 for
    // speed. There is a keyframe every 120 frames, which is 4 s at 30 fps.
    run({"ffmpeg",
         "-v",
         "error",
         "-y",
         "-f",
         "lavfi",
         "-i",
         "testsrc2=size=1280x720:rate=30:duration=" + std::to_string(kSeconds),
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(kSeconds),
         "-c:v",
         "libvpx-vp9",
         "-deadline",
         "realtime",
         "-cpu-used",
         "8",
         "-g",
         "120",
         "-b:v",
         "2M",
         "-c:a",
         "libopus",
         partial.string()});
    fs::rename(partial, take);
    return take;
}

// One narration line: its script text, the MP3 bytes the fake service returns for it, and its
// decoded length in seconds.
struct Clip {
    std::string text;
    std::string mp3;
    double seconds = 0;
};

// Distinct spoken clips: some shorter than their 10 s window, some longer.
std::vector<Clip> make_clips(const fs::path& dir) {
    const char* texts[kSegments] = {
        "Open the dashboard to begin.",
        "Click the new project button at the top right corner and wait for the dialog.",
        "Type a name.",
        "Choose the template that fits your team then press continue to move on to the next "
        "step of the setup and then review every option before you save the project for your "
        "whole team to use.",
        "Invite two colleagues.",
        "The settings page lets you change the theme the language the notifications and many "
        "other options that matter to you every single day of the week and all through the "
        "year for each of your projects.",
        "Save.",
        "Now look at the chart.",
        "Drag the slider to the right to widen the time range shown in the report.",
        "Export the report as a file.",
        "Share it with the team by pasting the link into the chat window on the left.",
        "That is all for today and thank you for watching this short product tour.",
    };
    std::vector<Clip> clips;
    for (int i = 0; i < kSegments; ++i) {
        fs::path wav = dir / ("clip-" + std::to_string(i) + ".wav");
        fs::path mp3 = dir / ("clip-" + std::to_string(i) + ".mp3");
        // espeak-ng speaks the line at 150 words a minute into a WAV file.
        run({"espeak-ng", "-s", "150", "-w", wav.string(), texts[i]});
        // Strips the leading silence so the clip starts on speech, then resamples to 24 kHz mono
        // and encodes as 64 kbit/s MP3.
        run({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-af",
             "silenceremove=start_periods=1:start_threshold=-50dB", "-ar", "24000", "-ac", "1",
             "-codec:a", "libmp3lame", "-b:a", "64k", mp3.string()});
        // The clip's length as the renderer hears it: its decoded samples.
        auto pcm = run({"ffmpeg", "-v", "error", "-i", mp3.string(), "-f", "s16le", "-ac", "1",
                        "-ar", "24000", "-"});
        // s16le mono has two bytes per sample, so seconds = bytes / 2 / 24000. For example, 96000
        // bytes make 48000 samples, or 2.0 s. If the MP3 cannot be read back, the service will
        // serve an empty body.
        clips.push_back(
            {texts[i], files::read(mp3).value_or(""), double(pcm.out.size()) / 2.0 / 24000.0});
    }
    return clips;
}

// Takes a copy and sorts it. With an even count it returns the upper middle value: for two rounds,
// the slower one. Empty gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Non-numeric or non-positive counts become 1, since atoi returns 0 for text.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    fs::path source = argc > 2 ? fs::path(argv[2]) : default_take();

    test::TempHome home;
    auto work = files::TempDir::create("lumivane-bench-timewarp-");
    auto clips = make_clips(work->path());

    test::FakeSpeechService service;
    // Answers by exact match of the request's "input" field against a clip's text. Any other
    // wording gets a 500, so the script passed to the render must keep each clip text unchanged.
    service.respond([&](const test::FakeRequest& request) {
        auto body = jsonio::parse(request.body);
        std::string input = body && body->contains("input") ? (*body)["input"] : "";
        for (const auto& c : clips)
            if (c.text == input)
                return test::FakeAnswer{200, "OK", "audio/mpeg", c.mp3};
        return test::FakeAnswer{500, "Internal Server Error", "text/plain", "unknown words"};
    });

    fs::path folder = recording::ensure_recordings_dir().value() / "bench-take";
    fs::create_directories(folder);
    fs::path take = folder / "rough-video.webm";
    // The take is copied into a recording folder as rough-video.webm, so the user's source file is
    // never rendered in place.
    fs::copy_file(source, take);
    std::vector<StudioScriptSegment> segments;
    for (int i = 0; i < kSegments; ++i) {
        StudioScriptSegment s;
        s.id = segment_id(std::size_t(i + 1));
        s.step_number = std::uint64_t(i + 1);
        // Window bounds are in milliseconds. Segment i covers i*10000 to (i+1)*10000, so i = 3
        // spans 30000 to 40000.
        s.time_window = {std::uint64_t(i) * 10000, std::uint64_t(i + 1) * 10000};
        s.event = {"timeline", "Natural narration beat", "none", std::nullopt};
        s.revised_script = clips[std::size_t(i)].text;
        segments.push_back(s);
    }
    (void)write_studio_segments(take, segments).value();
    json metadata = {{"durationMs", kSeconds * 1000}, {"events", json::array()}};

    BenchKeys keys;
    std::vector<double> ours, plain;
    TimeWarpMixResult last;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which side goes first, so neither always meets a warm cache.
        for (int side = 0; side < 2; ++side) {
            // Even rounds render first and odd rounds run the plain pass first. For example, round
            // 0 goes render then plain, and round 1 goes plain then render.
            bool render = (side == 0) == (r % 2 == 0);
            auto t0 = Clock::now();
            if (render) {
                TimeWarpContext context;
                context.keys = &keys;
                context.config.base_url = service.base_url();
                // The "deliberate" pacing requested here is what the 0.45 s and 0.4 s pauses in
                // the sync check below assume.
                auto result = regenerate_time_warp_video(
                    {take, metadata, studio_segments_script(segments), "openai:coral",
                     std::string("bench"), std::string("deliberate"), std::nullopt},
                    context);
                if (!result) {
                    std::fprintf(stderr, "render failed: %s\n", result.error().c_str());
                    return 2;
                }
                // Only the last successful render is kept; its output and narration files feed the
                // sync figures.
                last = *result;
            } else {
                // The anchor pass encodes the same take with libx264 veryfast CRF 18 and 192
                // kbit/s AAC, overwriting plain.mp4 each round.
                run({"ffmpeg", "-v", "error", "-y", "-i", take.string(), "-c:v", "libx264",
                     "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac",
                     "-b:a", "192k", (work->path() / "plain.mp4").string()});
            }
            // Wall time of the whole side, including process start-up and, for the render, the
            // fake speech requests.
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            (render ? ours : plain).push_back(ms);
        }
    }

    double plain_ms = median(plain), ours_ms = median(ours);
    std::printf("take: %s (%d s, 720p), %d segments, %d rounds\n", source.string().c_str(),
                kSeconds, kSegments, rounds);
    std::printf("plain libx264 veryfast CRF 18 pass : %9.1f ms  (anchor)\n", plain_ms);
    std::printf("time-warp render                   : %9.1f ms\n", ours_ms);
    std::printf("ratio                              : %9.2f x  (goal: at most 1.20 x)\n",
                ours_ms / plain_ms);

    // Sync, read back from the last render's file.
    fs::path video = last.output_path;
    // The rendered video's container duration is compared with the narration file's to show how
    // far audio and picture lengths differ.
    double video_s = probe(video, "format=duration");
    double narration_s = probe(last.narration_path, "format=duration");
    std::printf("final video %.3f s, narration file %.3f s, difference %.1f ms (warp %.2f)\n",
                video_s, narration_s, std::abs(video_s - narration_s) * 1000, last.warp_ratio);
    std::printf("final video streams: %s",
                run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of",
                     "csv=p=0", video.string()})
                    .out.c_str());
    // silencedetect reports on stderr. Each silence_end marks where sound returns after at least
    // 0.3 s below -40 dB, which is taken as a narration onset.
    auto detected = run({"ffmpeg", "-hide_banner", "-nostats", "-i", video.string(), "-map", "0:a",
                         "-af", "silencedetect=n=-40dB:d=0.3", "-f", "null", "-"});
    std::regex pattern("silence_end: ([0-9.]+)");
    std::vector<double> onsets;
    for (auto it = std::sregex_iterator(detected.err.begin(), detected.err.end(), pattern);
         it != std::sregex_iterator(); ++it)
        onsets.push_back(std::stod((*it)[1]));
    // Where each window starts in the final video: deliberate pacing (0.45 s after each
    // clip, 0.4 s after the last), whole frames at 30 fps.
    std::uint64_t frames = 0;
    double worst = 0;
    std::printf("segment starts, expected / heard (s):");
    // Expected starts accumulate as whole frames per segment, so each lands on a frame boundary.
    // Segment 0 is not compared, since at 0 s there is no preceding silence to end.
    for (int i = 0; i < kSegments; ++i) {
        double start = double(frames) / 30.0;
        if (i > 0) {
            // Each expected start is matched to the nearest detected onset, so an extra or missing
            // onset shows up as a large offset rather than shifting every later pair.
            double heard = *std::min_element(onsets.begin(), onsets.end(), [&](double a, double b) {
                return std::abs(a - start) < std::abs(b - start);
            });
            worst = std::max(worst, std::abs(heard - start));
            std::printf(" %.3f/%.3f", start, heard);
        }
        // The last segment gets 0.4 s after its clip and every other segment 0.45 s, matching the
        // pacing comment above.
        double pause = i + 1 == kSegments ? 0.4 : 0.45;
        // The clip length plus pause and the 10 s window go through the studio's warp and frame
        // functions at 30 fps. Their result, in frames, moves the next segment's start.
        frames += frames_for_seconds(
            warped_segment_seconds(10.0, clips[std::size_t(i)].seconds + pause), 30);
    }
    // One frame at 30 fps is 1000 / 30 ≈ 33.3 ms, the scale against which the worst offset is
    // read.
    std::printf("\nworst narration start offset: %.1f ms (one frame: 33.3 ms)\n", worst * 1000);
    return 0;
}
