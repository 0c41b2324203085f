#pragma once
// The final video of the narration studio: the rough take re-cut so that every segment
// window lasts as long as its new narration (silence fills a short clip, the window's
// last frame is held under a long one), with that narration as the soundtrack. A guided
// clean take, recorded while the studio voice played, is exported as it is.
//
// Clips come from the take's clip cache: a segment whose words were voiced by Generate
// Voice (same text, voice and instructions) reuses that very clip, so the final video
// speaks exactly the narration the user listened to; any other clip is requested once
// and kept.
//
// Sync: every segment becomes a whole number of frames at one constant frame rate, and
// the soundtrack is one continuous track assembled from decoded samples at exactly those
// frame boundaries, then encoded once. Nothing drifts at the joints however many
// segments there are: each narration starts on its window's first frame, and the
// soundtrack ends with the picture.
#include "core/json.hpp"
#include "core/result.hpp"
#include "media/tools.hpp"
#include "platform/key_store.hpp"
#include "studio/narration.hpp"
#include "studio/speech_service.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::studio {

namespace fs = std::filesystem;

struct TimeWarpMixResult {
    std::string output_path;
    std::string narration_path;
    std::string metadata_path;
    double video_duration_seconds = 0;
    double narration_duration_seconds = 0;
    double warp_ratio = 1.0;
    std::string message;
};
json to_json(const TimeWarpMixResult& result);

inline constexpr std::string_view kStudioVideoProgressEvent = "lumivane://studio-video-progress";

struct StudioVideoProgress {
    std::string recording_path;
    std::string phase;
    std::string message;
    std::uint8_t progress = 0; // 0..100
    bool operator==(const StudioVideoProgress&) const = default;
};
json to_json(const StudioVideoProgress& progress);
// The payload with the percentage kept to 100.
StudioVideoProgress studio_video_progress(std::string recording, std::string phase,
                                          std::string message, unsigned percent);

// Progress of "Mixing narration" for segment i (1-based) of n.
unsigned mixing_narration_progress(std::size_t i, std::size_t n);

// How long a segment lasts for a window of `window` seconds whose narration (clip and
// pause) lasts `narration` seconds: the window when the narration is shorter (silence
// fills it), the narration when it is longer (the last frame is held); within 0.04 s of
// each other, the shorter of the two.
double warped_segment_seconds(double window, double narration);
// Whole frames for `seconds` at `fps`, at least one.
std::uint64_t frames_for_seconds(double seconds, double fps);
// N / D kept to 0.35 … 3.5.
double clamp_warp_ratio(double narration, double video);

// The constant frame rate the final video is rendered at: the source's own rate,
// rounded to whole frames per second (30 when it cannot be read).
double render_frame_rate(const fs::path& source, const media::Tools& tools = {});

// Renders one segment's picture, video only: the window cut from `source` at normal
// speed, its last frame held as long as needed, exactly `frames` frames at `fps`
// (H.264 veryfast CRF 18, yuv420p). Returns the segment's length in seconds.
Result<double> render_warped_video_segment(const fs::path& source,
                                           const TimedNarrationSegment& segment,
                                           std::uint64_t frames, double fps, const fs::path& output,
                                           const media::Tools& tools = {});

// The instructions for one segment: the studio instructions and what the renderer
// does with this segment's window and pause.
std::string time_warp_segment_instructions(std::string_view instructions,
                                           const TimedNarrationSegment& segment, std::size_t count);

struct TimeWarpRequest {
    fs::path recording_path;
    json metadata = json::object();
    std::string polished_script;
    std::optional<std::string> voice = {};
    std::optional<std::string> narration_style = {};
    std::optional<std::string> narration_pacing = {};
    std::optional<std::string> narration_path = {};
};

struct TimeWarpContext {
    platform::KeyStore* keys = nullptr;
    ServiceConfig config;
    // Called for every progress step, in order, from the rendering threads.
    std::function<void(const StudioVideoProgress&)> progress;
    media::Tools tools;
    // Segments voiced and rendered side by side; 0 = side_by_side_threads().
    unsigned threads = 0;
};

Result<TimeWarpMixResult> regenerate_time_warp_video(const TimeWarpRequest& request,
                                                     TimeWarpContext& context);

} // namespace lumivane::studio
