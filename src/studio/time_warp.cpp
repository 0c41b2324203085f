/*
 * Regenerates a take's final video with timed narration. The request's script and voice settings
 * are saved into the metadata first. Takes flagged as guided are exported as their clean take
 * instead; every other take gets narration segments, each voiced through the clip cache and
 * decoded to raw PCM. Each segment's picture is rendered long enough for its narration, and the
 * clips are laid into one soundtrack whose segment boundaries fall on frame boundaries. The
 * narration MP3 and the concatenated MP4 are then encoded at the same time. Working files stay in
 * a WorkArea, the outputs are written through PendingMedia, and progress rises through fixed
 * percentages.
 */
#include "studio/time_warp.hpp"

#include "core/files.hpp"
#include "recording/library.hpp"
#include "studio/clip_cache.hpp"
#include "studio/guided_export.hpp"
#include "studio/library.hpp"
#include "studio/segmentation.hpp"
#include "studio/segments.hpp"
#include "studio/side_by_side.hpp"
#include "studio/speech.hpp"
#include "studio/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <vector>

namespace lumivane::studio {

namespace {

// The soundtrack is assembled as 16-bit stereo samples at this rate.
constexpr int kSampleRate = 44100;
// Converts a decoded PCM file's size into a count of samples.
constexpr std::uint64_t kBytesPerSample = 4; // two channels of 16 bits
// Written into the metadata whenever the request names no style or pacing.
constexpr std::string_view kDefaultStyle = "calm executive product walkthrough";
constexpr std::string_view kDefaultPacing = "deliberate";
// The picture a render cuts from the take's windows is at most this many times the take
// (windows that follow each other cover it once; overlapping ones repeat parts of it).
constexpr double kMostPictureTimesTake = 4.0;

// Used only in error messages: 242.0 reads "242.0".
std::string one_decimal(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

// Zero-padded for segment file names: index 7 gives "007", while 1234 stays "1234".
std::string three_digits(std::size_t index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03zu", index);
    return buf;
}

// At least 0.08 s, so a window that ends at or before its start (5.0 to 4.9, say) still counts as
// 0.08 s.
double window_seconds(const TimedNarrationSegment& segment) {
    return std::max(std::max(segment.end - segment.start, 0.0), 0.08);
}

// Also swept at the next regeneration, which removes what a killed render left beside the take.
constexpr std::string_view kPendingPrefix = "timewarp-";

// A file that ffmpeg fills beside its final place and that is then moved there under a
// free name, so a failed or interrupted run leaves no half-written media behind.
class PendingMedia {
  public:
    // The spool is created in the target's own folder with kPendingPrefix.
    static Result<PendingMedia> create(const fs::path& target) {
        auto spool = files::SpoolFile::create(target.parent_path(), kPendingPrefix);
        if (!spool)
            return fail("Could not prepare " + target.filename().string() + ": " + spool.error());
        return PendingMedia(target, std::move(*spool));
    }
    const fs::path& path() const { return spool_->path(); }
    // Moves the finished file to its place (the next free name if it was taken since).
    Result<fs::path> place() {
        if (auto f = spool_->finish(); !f)
            return fail(f.error());
        fs::path target = target_;
        // move_to gives false when the name is taken and an error when the move fails; each false
        // tries the next name from unique_media_path, up to 100 attempts.
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto moved = spool_->move_to(target);
            if (!moved)
                return fail("Could not save " + target.filename().string() + ": " + moved.error());
            if (*moved)
                return target;
            // Always derived from the first target, not from the previous attempt.
            target = recording::unique_media_path(target_);
        }
        return fail("Could not find a free name for " + target_.filename().string() + ".");
    }

  private:
    PendingMedia(fs::path target, std::unique_ptr<files::SpoolFile> spool)
        : target_(std::move(target)), spool_(std::move(spool)) {}
    fs::path target_;
    std::unique_ptr<files::SpoolFile> spool_;
};

// A clip decoded to the soundtrack's sample format.
Status decode_clip(const fs::path& clip, const fs::path& pcm, const media::Tools& tools) {
    // -vn drops the picture; the output is raw 16-bit stereo at kSampleRate, the same layout that
    // pcm_input declares and write_soundtrack counts in.
    std::vector<std::string> argv{tools.ffmpeg_program(), "-y"};
    for (auto& a : TRY(media::input_arguments(clip)))
        argv.push_back(std::move(a));
    argv.insert(argv.end(), {"-vn", "-f", "s16le", "-acodec", "pcm_s16le", "-ac", "2", "-ar",
                             std::to_string(kSampleRate), pcm.string()});
    return media::run_command(argv, "FFmpeg narration segment decoding");
}

// A missing or unreadable file reads as 0 bytes, which render_one reports as a clip with no sound.
std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : std::uint64_t(size);
}

// Samples from the start of the video to the boundary after `frames` frames.
std::uint64_t samples_at_frame(std::uint64_t frames, double fps) {
    // Counted from the start of the video, not per segment, so each boundary is rounded once and
    // the segment lengths always add up to the total: at 30 fps, 45 frames give 45 × 44100 / 30 =
    // 66150 samples.
    return std::uint64_t(std::llround(double(frames) * kSampleRate / fps));
}

struct RenderedSegment {
    fs::path clip_pcm; // empty for a silent segment
    // The segment's output frames; this one count sets both its picture length and its share of
    // the soundtrack.
    std::uint64_t frames = 0;
    fs::path video;
};

// Writes the soundtrack: each segment's clip from the segment's first frame, silence to
// its last, all as one continuous run of samples.
Status write_soundtrack(const fs::path& output, const std::vector<RenderedSegment>& segments,
                        double fps) {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail("Could not write the timed narration: " + files::os_error(errno));
    std::vector<char> buffer(1 << 16);
    std::uint64_t frames = 0;
    for (const auto& segment : segments) {
        // At 48 fps each frame spans 918.75 samples, so one-frame segments fall at boundaries 0,
        // 919, 1838 and 2756, giving lengths 919, 919 and 918.
        std::uint64_t begin = samples_at_frame(frames, fps);
        frames += segment.frames;
        std::uint64_t length = (samples_at_frame(frames, fps) - begin) * kBytesPerSample;
        std::uint64_t written = 0;
        if (!segment.clip_pcm.empty()) {
            std::ifstream in(segment.clip_pcm, std::ios::binary);
            if (!in)
                return fail("Could not read a narration segment: " + files::os_error(errno));
            // A clip longer than its segment is cut at the segment's length; the loop also ends at
            // the clip's end, leaving written short.
            while (written < length && in) {
                auto want = std::min<std::uint64_t>(buffer.size(), length - written);
                in.read(buffer.data(), std::streamsize(want));
                auto got = std::uint64_t(in.gcount());
                out.write(buffer.data(), std::streamsize(got));
                written += got;
            }
        }
        // The buffer may still hold clip bytes, so it is zeroed before the rest of the segment is
        // padded with silence.
        std::fill(buffer.begin(), buffer.end(), 0);
        while (written < length) {
            auto want = std::min<std::uint64_t>(buffer.size(), length - written);
            out.write(buffer.data(), std::streamsize(want));
            written += want;
        }
    }
    // One check after flushing covers every write above, since a failed write leaves the stream
    // failed.
    out.flush();
    if (!out)
        return fail("Could not write the timed narration: " + files::os_error(errno));
    return {};
}

// Raw PCM has no header, so its format, rate and channel count must come before -i.
std::vector<std::string> pcm_input(const fs::path& pcm) {
    return {"-f", "s16le", "-ar", std::to_string(kSampleRate), "-ac", "2", "-i", pcm.string()};
}

// Serialization may throw, and that is turned into a failure; the file is then written with
// write_atomic.
Status save_metadata(const fs::path& path, const json& metadata, std::string_view what) {
    std::string text;
    try {
        text = jsonio::pretty(metadata);
    } catch (const std::exception& e) {
        return fail("Could not serialize " + std::string(what) + ": " + e.what());
    }
    if (auto w = files::write_atomic(path, text); !w)
        return fail("Could not save " + std::string(what) + ": " + w.error());
    return {};
}

// Holds the context by reference, so it must not outlive it; it does nothing when the context has
// no progress callback.
struct Progress {
    const TimeWarpContext& context;
    std::string recording;
    void operator()(std::string_view phase, std::string_view message, unsigned percent) const {
        if (context.progress)
            context.progress(studio_video_progress(recording, std::string(phase),
                                                   std::string(message), percent));
    }
};

struct RenderOutcome {
    double video_duration = 0;
    double narration_duration = 0;
    std::size_t segment_count = 0;
    fs::path narration_path;
    fs::path output_path;
};

// Voices and renders every segment (side by side), then writes the narration and the
// final video.
Result<RenderOutcome> render(const fs::path& recording, const json& metadata,
                             std::string_view script, const std::string& voice,
                             const TimeWarpRequest& request,
                             const std::vector<StudioScriptSegment>& stored, std::string_view key,
                             const fs::path& narration_target, const fs::path& video_target,
                             TimeWarpContext& context, const Progress& progress) {
    const auto& tools = context.tools;
    progress("Finding source media", "Finding the rough video and reading its timing metadata...",
             12);
    // The take's duration, from its metadata and media, sets the windows of segments made from the
    // script.
    double duration = TRY(media::video_duration_seconds(recording, metadata, tools));

    progress("Preparing timeline",
             "Building the narration timing windows from the reviewed script...", 22);
    const auto& profile = narration_pacing_profile(request.narration_pacing);
    // Stored segments are used as they are; only when there are none are segments made from the
    // script and the duration.
    auto segments =
        stored.empty() ? studio_segments_from_text(metadata, "", script, duration) : stored;
    // Stored windows are the take's own file, not trusted: they are kept inside the take
    // (one that starts after its end is left out), and the render as a whole is bounded.
    clamp_segment_windows(segments, duration);
    auto timed =
        timed_segments_from_studio_segments(apply_pacing_to_segments(std::move(segments), profile));
    if (timed.empty())
        return fail(std::string("Recording timeline did not produce any renderable segments."));

    // When each of the take's frames is shown: the picture is cut by these times.
    const auto frame_times = TRY(media::video_frame_times(recording, tools));
    if (frame_times.empty())
        return fail(std::string("The recording has no picture to render."));
    // The output rate is snapped from the frame times; last_frame is where a window past the
    // picture's end is read from.
    const double fps = render_frame_rate(frame_times);
    const double last_frame = frame_times.back();
    // Measured against the picture itself, which no stored file can lengthen.
    const double picture = std::max(last_frame + 1.0, 1.0);
    double planned = 0;
    for (const auto& segment : timed)
        planned += window_seconds(segment);
    // Each window counts at least 0.08 s here, just as it does when it is rendered.
    if (planned > kMostPictureTimesTake * picture)
        return fail("The segments' windows add up to " + one_decimal(planned) +
                    " seconds of picture, more than " + one_decimal(kMostPictureTimesTake) +
                    " times the " + one_decimal(picture) +
                    " seconds the take shows. Edit the segments so that their windows do not "
                    "overlap.");

    // The render's working files stay in a hidden folder of the take's own, which goes
    // when the render ends (and, for an app killed meanwhile, at the next start).
    auto work = files::WorkArea::create(recording.parent_path(), kRenderWorkPrefix);
    if (!work)
        return fail("Could not prepare time-warp render folder: " + work.error());
    // Every segment's PCM and MP4, the soundtrack and the concat list live under dir.
    const fs::path dir = (*work)->path();

    // n is also the "of n" in the progress messages and is passed into each segment's clip
    // request.
    const std::size_t n = timed.size();

    // Each segment is voiced with the request Generate Voice makes for it, which names
    // only that segment's words, window and pause: one kept clip serves both buttons,
    // and after an edit only the segments whose words changed are voiced again.
    auto clip_for = [&](const TimedNarrationSegment& segment) -> Result<fs::path> {
        auto own = generated_segment_clip_request(voice, request.narration_style, metadata,
                                                  request.narration_pacing, segment, n);
        return TRY(cached_speech_clip(recording, context.config, key, own, context.speech)).path;
    };

    auto render_one = [&](std::size_t i) -> Result<RenderedSegment> {
        const auto& segment = timed[i];
        // Files are named by the segment's own index, not by its position i.
        const std::string nnn = three_digits(segment.index);
        const double window = window_seconds(segment);
        RenderedSegment out;
        // A silent segment's narration equals its window, so warped_segment_seconds keeps the
        // window.
        double narration = window; // a segment without text is its window of silence
        if (!is_blank(segment.text)) {
            fs::path clip = TRY(clip_for(segment));
            out.clip_pcm = dir / ("segment-" + nnn + "-raw.pcm");
            TRY(decode_clip(clip, out.clip_pcm, tools));
            // Whole four-byte samples only; a trailing partial sample is ignored.
            std::uint64_t samples = file_size_or_zero(out.clip_pcm) / kBytesPerSample;
            if (samples == 0)
                return fail("The narration clip for segment " + std::to_string(segment.index + 1) +
                            " has no sound.");
            // For example, 132300 samples are 3.0 s, and a 400 ms pause after them makes 3.4 s.
            narration = double(samples) / kSampleRate + segment.pause_after_ms / 1000.0;
        }
        // A 2.0 s window with 3.4 s of narration renders 3.4 s; at 30 fps that is 102 frames.
        out.frames = frames_for_seconds(warped_segment_seconds(window, narration), fps);
        out.video = dir / ("segment-" + nnn + ".mp4");
        TRY(render_warped_video_segment(recording, segment, out.frames, fps, last_frame, out.video,
                                        tools));
        return out;
    };

    // Segments are taken in order (so their progress steps go out in order) by as many
    // threads as there are cores; the first failure stops further ones.
    std::vector<RenderedSegment> rendered(n);
    // A context.threads of 0 means the default count; the first callback sends the progress for
    // segment i, and the second renders it.
    TRY(run_side_by_side(
        n, context.threads ? context.threads : side_by_side_threads(),
        [&](std::size_t i) {
            progress("Mixing narration",
                     "Creating voice audio and timing mix for segment " + std::to_string(i + 1) +
                         " of " + std::to_string(n) + "...",
                     mixing_narration_progress(i + 1, n));
        },
        [&](std::size_t i) -> Status {
            // Each call writes only its own element of a vector that is never resized, so the
            // threads need no lock.
            rendered[i] = TRY(render_one(i));
            return {};
        }));

    // total_frames is the fallback narration length if the encoded narration's duration cannot be
    // read.
    std::uint64_t total_frames = 0;
    std::vector<fs::path> videos;
    for (const auto& r : rendered) {
        total_frames += r.frames;
        videos.push_back(r.video);
    }

    progress("Mixing audio", "Combining the studio voice segments into one narration file...", 70);
    fs::path soundtrack = dir / "timed-narration.pcm";
    // Written before either encode starts, since both read it.
    TRY(write_soundtrack(soundtrack, rendered, fps));
    auto narration_file = TRY(PendingMedia::create(narration_target));
    std::vector<std::string> narration_args{tools.ffmpeg_program(), "-y"};
    for (auto& a : pcm_input(soundtrack))
        narration_args.push_back(std::move(a));
    for (const char* a : {"-codec:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"})
        narration_args.emplace_back(a);
    narration_args.push_back(narration_file.path().string());
    // The narration is encoded while the picture is joined.
    auto narration_run = std::async(std::launch::async, [&] {
        return media::run_long_command(narration_args, "FFmpeg timed narration concatenation");
    });

    progress("Mixing video", "Combining the timed video segments into the final cut...", 76);
    fs::path list = dir / "timed-video-concat.txt";
    // Called at once; its failures come back as its Result instead of returning from render, so
    // the narration encode is always waited for.
    auto video_run = [&]() -> Result<fs::path> {
        TRY(media::write_concat_list(list, videos));
        auto video_file = TRY(PendingMedia::create(video_target));
        std::vector<std::string> args{
            tools.ffmpeg_program(), "-y", "-f", "concat", "-safe", "0", "-i", list.string()};
        for (auto& a : pcm_input(soundtrack))
            args.push_back(std::move(a));
        // The segment pictures are copied as they were encoded; only the sound is encoded, to AAC,
        // from the PCM soundtrack.
        for (const char* a : {"-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac",
                              "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"})
            args.emplace_back(a);
        args.push_back(video_file.path().string());
        TRY(media::run_long_command(args, "FFmpeg timed video concatenation"));
        return video_file.place();
    }();
    TRY(narration_run.get());
    // The narration is placed before the video's Result is checked, so a failed video still leaves
    // the narration under its name.
    fs::path narration_path = TRY(narration_file.place());
    fs::path video_path = TRY(std::move(video_run));

    RenderOutcome outcome;
    outcome.video_duration = duration;
    outcome.segment_count = n;
    outcome.narration_path = narration_path;
    outcome.output_path = video_path;
    auto narration_duration = media::media_duration_seconds(narration_path, tools);
    // Falls back to the frame count: 3000 frames at 30 fps give 100 s.
    outcome.narration_duration =
        narration_duration ? *narration_duration : double(total_frames) / fps;
    return outcome;
}

// Declared here because regenerate_time_warp_video calls it before its definition.
Result<TimeWarpMixResult> guided_export(const fs::path& recording, const fs::path& metadata_path,
                                        json metadata, std::string_view script,
                                        const TimeWarpRequest& request, TimeWarpContext& context,
                                        const Progress& progress);

} // namespace

json to_json(const TimeWarpMixResult& r) {
    json out = json::object();
    out["outputPath"] = r.output_path;
    out["narrationPath"] = r.narration_path;
    out["metadataPath"] = r.metadata_path;
    out["videoDurationSeconds"] = r.video_duration_seconds;
    out["narrationDurationSeconds"] = r.narration_duration_seconds;
    out["warpRatio"] = r.warp_ratio;
    out["message"] = r.message;
    return out;
}

json to_json(const StudioVideoProgress& p) {
    json out = json::object();
    out["recordingPath"] = p.recording_path;
    out["phase"] = p.phase;
    out["message"] = p.message;
    out["progress"] = p.progress;
    return out;
}

StudioVideoProgress studio_video_progress(std::string recording, std::string phase,
                                          std::string message, unsigned percent) {
    // Capped at 100 so that it fits the 8-bit field.
    return {std::move(recording), std::move(phase), std::move(message),
            std::uint8_t(std::min(percent, 100u))};
}

unsigned mixing_narration_progress(std::size_t i, std::size_t n) {
    n = std::max<std::size_t>(n, 1);
    // For example, i = 1 of 4 gives round(8.5) = 9, so 41; i = n gives 66; the result never
    // exceeds 66.
    double share = std::round(double(i) / double(n) * 34.0); // halves away from zero
    return unsigned(std::min(66.0, 32.0 + share));
}

// Within 0.04 s of each other the shorter wins: window 2.0 with narration 1.97 gives 1.97, and
// with 2.03 gives 2.0; narration 1.9 gives 2.0 and 2.05 gives 2.05.
double warped_segment_seconds(double window, double narration) {
    if (narration + 0.04 < window)
        return window;
    if (narration - window > 0.04)
        return narration;
    return std::min(window, narration);
}

// A non-positive or NaN input gives 1 frame; otherwise the result is rounded but never below 1, so
// 0.08 s at 30 fps gives 2.
std::uint64_t frames_for_seconds(double seconds, double fps) {
    if (!(seconds > 0) || !(fps > 0))
        return 1;
    return std::max<std::uint64_t>(1, std::uint64_t(std::llround(seconds * fps)));
}

// A video length of zero or less, or a ratio that is not finite, gives 1.0; anything else is kept
// within 0.35 to 3.5.
double clamp_warp_ratio(double narration, double video) {
    double ratio = video > 0 ? narration / video : 1.0;
    if (!std::isfinite(ratio))
        ratio = 1.0;
    return std::clamp(ratio, 0.35, 3.5);
}

// The median of the frame steps in (0, 0.25] s, taken as a rate and snapped to the nearest of 30,
// 48, 50 and 60. A median step of 0.0167 s (59.9) gives 60, a tie goes to the lower rate, and no
// usable steps gives 30.
double render_frame_rate(const std::vector<double>& frame_times) {
    // Gaps longer than this are stillness, not the rate.
    constexpr double kLongestFrame = 0.25;
    constexpr double kRates[] = {30, 48, 50, 60};
    std::vector<double> intervals;
    for (std::size_t i = 1; i < frame_times.size(); ++i) {
        double step = frame_times[i] - frame_times[i - 1];
        if (step > 0 && step <= kLongestFrame)
            intervals.push_back(step);
    }
    if (intervals.empty())
        return 30.0;
    // nth_element only places the middle element; with an even count this is the upper of the two
    // middle steps.
    auto middle = intervals.begin() + std::ptrdiff_t(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    const double rate = 1.0 / *middle;
    return *std::min_element(std::begin(kRates), std::end(kRates), [&](double a, double b) {
        return std::abs(a - rate) < std::abs(b - rate);
    });
}

Result<double> render_warped_video_segment(const fs::path& source,
                                           const TimedNarrationSegment& segment,
                                           std::uint64_t frames, double fps, double last_frame,
                                           const fs::path& output, const media::Tools& tools) {
    const double window = window_seconds(segment);
    const double seconds = double(frames) / fps;
    char rate[32];
    // %g prints whole rates without decimals: "30", "48".
    std::snprintf(rate, sizeof rate, "%g", fps);
    // The source is read from its own timestamps (-copyts; -seek_timestamp takes the
    // seek time as one of them), entered at the key frame before the window
    // (-noaccurate_seek keeps the frames before the window, the first of which may be
    // the one still shown when the window opens). setpts puts the window's start at 0 and
    // every earlier frame at 0 too, so the last of them is the one fps shows first; fps
    // then samples the picture at the output rate, a frame showing from its own time on
    // (round=up), repeating frames across gaps. A window after the last frame is read
    // from that frame, which holds it.
    char at[64];
    // The seek time is kept between 0 and the last frame's time.
    std::snprintf(at, sizeof at, "%.6f",
                  std::min(std::max(segment.start, 0.0), std::max(last_frame, 0.0)));
    // trim keeps the window's own frames, tpad clones the last one onward, and -frames:v then
    // stops at exactly frames, whether the segment is shorter or longer than its window.
    const std::uint64_t window_frames = frames_for_seconds(window, fps);
    const std::string graph =
        "[0:v]setpts='max(PTS-" + std::string(at) + "/TB,0)',fps=" + std::string(rate) +
        ":start_time=0:round=up,trim=end_frame=" + std::to_string(window_frames) +
        ",tpad=stop_mode=clone:stop_duration=" + media::seconds_text(seconds + 1.0 / fps) + "[v]";
    std::vector<std::string> argv{
        tools.ffmpeg_program(), "-y", "-copyts", "-seek_timestamp", "1", "-ss", at,
        "-noaccurate_seek"};
    for (auto& a : TRY(media::input_arguments(source)))
        argv.push_back(std::move(a));
    argv.insert(argv.end(), {"-filter_complex",
                             graph,
                             "-map",
                             "[v]",
                             "-frames:v",
                             std::to_string(frames),
                             "-r",
                             rate,
                             "-c:v",
                             "libx264",
                             "-preset",
                             "veryfast",
                             "-crf",
                             "18",
                             "-pix_fmt",
                             "yuv420p",
                             "-an",
                             "-f",
                             "mp4",
                             output.string()});
    TRY(media::run_long_command(argv, "FFmpeg timed video segment"));
    // A count that cannot be read counts as 0 and fails the segment.
    std::uint64_t made = media::video_frame_count(output, tools).value_or(0);
    if (made != frames)
        return fail("FFmpeg timed video segment made " + std::to_string(made) + " of " +
                    std::to_string(frames) + " frames.");
    return seconds;
}

// Sweeps the recordings folder and each folder directly inside it, returning how many work areas
// were removed.
std::size_t remove_abandoned_render_work() {
    const fs::path folder = recording::recordings_dir();
    std::size_t removed = files::remove_abandoned_work_areas(folder, kRenderWorkPrefix);
    std::error_code ec;
    // A failed listing stops the sweep without raising an error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // Take folders only: a linked folder is not followed.
        if (it->is_directory(kind) && !it->is_symlink(kind))
            removed += files::remove_abandoned_work_areas(it->path(), kRenderWorkPrefix);
    }
    return removed;
}

Result<TimeWarpMixResult> regenerate_time_warp_video(const TimeWarpRequest& request,
                                                     TimeWarpContext& context) {
    const std::string script = trim_text(request.polished_script);
    fs::path recording = TRY(recording::scoped_recording_path(request.recording_path));
    // What a render cut off by a killed app left beside the take (one still being
    // written holds its lock and stays).
    files::remove_abandoned_spools(recording.parent_path(), kPendingPrefix);
    files::remove_abandoned_work_areas(recording.parent_path(), kRenderWorkPrefix);
    Progress progress{context, recording.string()};
    progress("Checking recording", "Checking the selected recording folder and saved metadata...",
             5);

    // Comes back as the metadata's path and contents, used and saved by either branch below.
    auto [metadata_path, metadata] =
        TRY(recording::load_or_save_recording_metadata(recording, request.metadata));
    {
        jsonio::ObjectBuilder b(std::move(metadata));
        // An empty script leaves any stored polishedScript alone, while style and pacing are
        // always written, defaults included.
        if (!script.empty())
            b.set("polishedScript", script);
        b.set("narrationStyle", request.narration_style.value_or(std::string(kDefaultStyle)));
        b.set("narrationPacing", request.narration_pacing.value_or(std::string(kDefaultPacing)));
        metadata = b.take();
    }
    // Saved before the branch, so a guided export keeps the new settings as well.
    TRY(save_metadata(metadata_path, metadata, "video metadata"));

    // Only a JSON true counts; the string "true", a number or a missing key count as false.
    auto flag = [&](const char* key) {
        auto it = metadata.find(key);
        return it != metadata.end() && it->is_boolean() && it->get<bool>();
    };
    // A guided take goes on even without a script.
    if (flag("guidedCleanTake") || flag("guidedNarrationIncluded"))
        return guided_export(recording, metadata_path, std::move(metadata), script, request,
                             context, progress);

    if (script.empty())
        return fail(
            std::string("Review or enter a polished narration script before regenerating."));

    progress("Saving script", "Saving the reviewed script and selected voice settings...", 16);
    if (auto w = files::write_atomic(
            recording::recording_artifact_path(recording, recording::kStudioScript), script);
        !w)
        return fail("Could not save reviewed narration script: " + w.error());

    // Segments already saved are reused; new ones are made from the script and saved for next
    // time.
    auto segments = read_studio_segments_if_exists(recording);
    if (segments.empty()) {
        progress("Preparing timeline", "Creating timing segments from the narration script...", 24);
        double duration = TRY(media::video_duration_seconds(recording, metadata, context.tools));
        segments = studio_segments_from_text(metadata, "", script, duration);
        TRY(write_studio_segments(recording, segments));
    }

    progress("Finding voice", "Finding the studio voice settings and preparing narration audio...",
             30);
    // Without a key (or with a voice on this computer chosen) the segments are voiced
    // here; a service voice needs the key.
    const auto choice = choose_narration_voice(context.keys, request.voice);
    const std::string& voice = choice.voice;
    const std::string& key = choice.key;

    std::optional<std::string_view> style;
    if (request.narration_style)
        style = *request.narration_style;
    // Free names are picked up front; PendingMedia::place tries again if one is taken meanwhile.
    fs::path narration_target = recording::unique_media_path(
        studio_narration_path_for_voice(recording, choice.file_token, style));
    fs::path video_target =
        recording::unique_media_path(final_video_path_for_narration(recording, narration_target));

    auto outcome = TRY(render(recording, metadata, script, voice, request, segments, key,
                              narration_target, video_target, context, progress));

    progress("Saving metadata", "Saving the final video details back to the recording...", 88);
    const double ratio = clamp_warp_ratio(outcome.narration_duration, outcome.video_duration);
    json remix = json::object();
    remix["outputPath"] = outcome.output_path.string();
    remix["narrationPath"] = outcome.narration_path.string();
    remix["videoDurationSeconds"] = outcome.video_duration;
    remix["narrationDurationSeconds"] = outcome.narration_duration;
    remix["warpRatio"] = ratio;
    remix["segmentCount"] = outcome.segment_count;
    // Tells this render apart from a guided export in the saved metadata.
    remix["strategy"] = "dynamic-segment-freeze-pad";
    {
        jsonio::ObjectBuilder b(std::move(metadata));
        b.set("remix", std::move(remix));
        metadata = b.take();
    }
    TRY(save_metadata(metadata_path, metadata, "final video metadata"));

    progress("Complete", "Final video with studio voice is ready.", 100);
    // The voice choice's note, when there is one, is put in front of the message.
    return TimeWarpMixResult{outcome.output_path.string(),
                             outcome.narration_path.string(),
                             metadata_path.string(),
                             outcome.video_duration,
                             outcome.narration_duration,
                             ratio,
                             (choice.note.empty() ? "" : choice.note + " ") +
                                 "Regenerated video with timed narration across " +
                                 std::to_string(outcome.segment_count) + " segments."};
}

namespace {

Result<TimeWarpMixResult> guided_export(const fs::path& recording, const fs::path& metadata_path,
                                        json metadata, std::string_view script,
                                        const TimeWarpRequest& request, TimeWarpContext& context,
                                        const Progress& progress) {
    const auto& tools = context.tools;
    // An empty script leaves the saved one as it was.
    if (!script.empty()) {
        progress("Saving script", "Saving the reviewed narration script for this guided take...",
                 18);
        if (auto w = files::write_atomic(
                recording::recording_artifact_path(recording, recording::kStudioScript), script);
            !w)
            return fail("Could not save reviewed narration script: " + w.error());
    }
    fs::path target = recording::unique_media_path(
        recording::recording_artifact_path(recording, recording::kGuidedCleanTake));

    progress("Exporting video", "Exporting the guided clean take...", 45);
    // Exported beside its place and moved there when complete, like the rendered video.
    auto pending = TRY(PendingMedia::create(target));
    fs::path partial = pending.path();
    // A separate file beside the spool: on failure it is removed, and on success it is renamed
    // onto the spool's own path so that place() moves the finished export.
    partial += ".mp4"; // the exporter picks the container from the name
    {
        GuidedExportOptions options;
        options.tools = tools;
        auto exported = export_guided_clean_take_mp4(recording, partial, metadata, options);
        if (!exported) {
            std::error_code ec;
            fs::remove(partial, ec);
            return fail(exported.error());
        }
    }
    std::error_code ec;
    fs::rename(partial, pending.path(), ec);
    if (ec)
        return fail("Could not save the guided clean-take video: " + ec.message());
    fs::path output = TRY(pending.place());

    progress("Saving export", "Saving the guided clean-take video and metadata...", 86);
    // From the exported file, else from the take, else 0.
    double duration = 0;
    if (auto d = media::media_duration_seconds(output, tools))
        duration = *d;
    else if (auto v = media::video_duration_seconds(recording, metadata, tools))
        duration = *v;

    std::string narration;
    // The request's path comes first, then the metadata's "guidedNarration" when it is a string.
    std::optional<std::string> given = request.narration_path;
    if (!given) {
        auto it = metadata.find("guidedNarration");
        if (it != metadata.end() && it->is_string())
            given = it->get<std::string>();
    }
    if (given && !is_blank(*given)) {
        fs::path scoped = TRY(recording::scoped_recording_artifact_path(*given));
        narration = recording::display_path_if_exists(scoped);
    }

    json remix = json::object();
    remix["outputPath"] = output.string();
    remix["narrationPath"] = narration;
    remix["videoDurationSeconds"] = duration;
    // The export keeps the take's timing, so the narration length equals the video's, the ratio is
    // 1 and there are no segments.
    remix["narrationDurationSeconds"] = duration;
    remix["warpRatio"] = 1.0;
    remix["segmentCount"] = 0;
    remix["strategy"] = "guided-clean-take-export";
    {
        jsonio::ObjectBuilder b(std::move(metadata));
        b.set("remix", std::move(remix));
        metadata = b.take();
    }
    TRY(save_metadata(metadata_path, metadata, "final video metadata"));

    progress("Complete", "Guided clean-take video is ready.", 100);
    return TimeWarpMixResult{output.string(), narration, metadata_path.string(),       duration,
                             duration,        1.0,       "Exported guided clean take."};
}

} // namespace

} // namespace lumivane::studio
