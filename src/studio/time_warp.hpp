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
#include "platform/system_speech.hpp"
#include "studio/narration.hpp"
#include "studio/speech_service.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The constant frame rate the final video is rendered at, from the times of the source's
// frames (media::video_frame_times): the rate its frames follow each other at while the
// screen moves (as the nearest common rate), and at least the 30 frames a second LumiVane
// records at, so that a take the machine could only fill at 12 frames a second still has
// every frame shown within 1/30 s of its time. A take's frames are far apart where its
// screen sat still, so neither the frame count over the length nor the gaps say its rate.
double render_frame_rate(const std::vector<double>& frame_times);

// Renders one segment's picture, video only, exactly `frames` frames at `fps` (H.264
// veryfast CRF 18, yuv420p), on the source's clock: the frame at time t of the segment is
// the frame the source shows at the window's start + t (its latest frame not after that
// time, held across the gaps a still screen leaves), until the window ends; then the
// frame shown last in the window is held for as long as the narration lasts. Windows
// after the source's last frame (at `last_frame` seconds; the timeline can outlast the
// picture) hold that frame. Returns the segment's length in seconds.
Result<double> render_warped_video_segment(const fs::path& source,
                                           const TimedNarrationSegment& segment,
                                           std::uint64_t frames, double fps, double last_frame,
                                           const fs::path& output, const media::Tools& tools = {});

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
    platform::SystemSpeech* speech = nullptr; // speaks the "local:espeak-ng" voice
    ServiceConfig config;
    // Called for every progress step, in order, from the rendering threads.
    std::function<void(const StudioVideoProgress&)> progress;
    media::Tools tools;
    // Segments voiced and rendered side by side; 0 = side_by_side_threads().
    unsigned threads = 0;
};

Result<TimeWarpMixResult> regenerate_time_warp_video(const TimeWarpRequest& request,
                                                     TimeWarpContext& context);

// A render works in a hidden folder ".{kRenderWorkPrefix}XXXXXX" beside its take.
inline constexpr std::string_view kRenderWorkPrefix = "timewarp-work-";
// Removes the working folders of renders cut off by a killed app, in the recordings
// folder (flat recordings) and in each take folder in it; returns how many went.
std::size_t remove_abandoned_render_work();

} // namespace lumivane::studio
