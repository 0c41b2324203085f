#pragma once
// Narration generation: a take's revised script voiced segment by segment (each clip
// followed by its segment's pause) into one voice file beside the take, or, without
// timed segments, voiced in paragraph chunks. Also the copy of a voice file into a
// guided take's folder.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/key_store.hpp"
#include "platform/system_speech.hpp"
#include "studio/clip_cache.hpp"
#include "studio/segments.hpp"
#include "studio/speech_service.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::studio {

namespace fs = std::filesystem;

// One studio segment with a valid window, as the voice and video steps use it.
struct TimedNarrationSegment {
    std::string text;      // revisedScript, trimmed
    std::size_t index = 0; // position in the full segment list
    double start = 0;      // seconds
    double end = 0;        // seconds
    std::uint32_t target_wpm = 0;
    std::uint32_t pause_after_ms = 0;
    std::uint32_t max_words = 0;
};

// The segments whose window is valid, in list order (blank texts kept).
std::vector<TimedNarrationSegment>
timed_segments_from_studio_segments(const std::vector<StudioScriptSegment>& segments);

struct StudioNarrationResult {
    std::string narration_path;
    std::string label;
    std::string voice;
    std::string message;
};
json to_json(const StudioNarrationResult& result);

// Progress of a long step: phase, message, percentage (0..100). Called on the
// generating thread, or under a lock from a helper thread, in order; may be empty.
using NarrationProgress =
    std::function<void(std::string_view phase, std::string_view message, unsigned progress)>;

// The instructions for one timed segment: the studio instructions followed by the
// segment's place, speaking rate, word budget and the pause that follows it.
std::string timed_segment_instructions(std::string_view instructions,
                                       const TimedNarrationSegment& segment, std::size_t count);

// The studio instructions for one segment's request: studio_tts_instructions with the
// timing target of the segment itself (its words over its window, the recording's
// screen events) instead of the whole script's, so that a segment's request, and with
// it its kept clip, changes only when that segment (or the voice settings) changes.
std::string studio_segment_tts_instructions(std::optional<std::string_view> style,
                                            const TimedNarrationSegment& segment,
                                            const json& metadata,
                                            std::optional<std::string_view> pacing);

// The request Generate Voice makes for one of `count` timed segments; its clip is kept
// under clip_cache_path(recording, config, request).
SpeechClipRequest
generated_segment_clip_request(std::string_view voice, std::optional<std::string_view> style,
                               const json& metadata, std::optional<std::string_view> pacing,
                               const TimedNarrationSegment& segment, std::size_t count);

// What every request of one generation shares.
struct NarrationVoicing {
    fs::path recording; // scoped; its clip folder keeps the clips
    ServiceConfig config;
    std::string key;
    std::string voice;        // a service voice, or a local one ("local:festival")
    std::string instructions; // studio_tts_instructions(...) of the whole script (chunks)
    std::optional<std::string> style;
    json metadata = json::object();
    std::optional<std::string> pacing{};
    NarrationProgress progress{};
    unsigned threads = 0;                     // requests at once; 0: side_by_side_threads()
    platform::SystemSpeech* system = nullptr; // speaks "local:espeak-ng"
};

// Segment-by-segment synthesis into `output` (MP3); each segment's request carries
// timed_segment_instructions(studio_segment_tts_instructions(...)). Returns, for each timed
// segment, the clip that voiced it ("" for a blank one). Clips already kept for the same request
// are reused; the others are requested side by side.
Result<std::vector<std::string>>
synthesize_timed_narration(const NarrationVoicing& voicing,
                           const std::vector<TimedNarrationSegment>& segments,
                           const fs::path& output);

// Chunked synthesis of the whole script into `output` (MP3), at `rate` words per minute.
Status synthesize_chunked_narration(const NarrationVoicing& voicing, std::string_view script,
                                    std::uint32_t rate, const fs::path& output);

// The voice a generation speaks with: the local voice the selection names, else the
// service voice it names ("openai:nova", "nova"). Without a selection, the service's
// default voice when a key is stored and the default local voice when none is; a service
// voice without a key falls back to the default local voice, and `note` says why.
struct NarrationVoiceChoice {
    std::string voice; // what SpeechClipRequest::voice carries
    std::string file_token;
    std::string key; // empty for a local voice
    std::string note;
};
NarrationVoiceChoice choose_narration_voice(platform::KeyStore* keys,
                                            const std::optional<std::string>& selection);

// The generate_studio_narration command. `system` speaks the espeak-ng voice.
Result<StudioNarrationResult>
generate_studio_narration(platform::KeyStore& keys, const ServiceConfig& config,
                          const NarrationProgress& progress, const fs::path& recording,
                          std::string_view polished_script, std::optional<std::string> voice,
                          std::optional<std::string> style, std::optional<std::string> pacing,
                          platform::SystemSpeech* system = nullptr);

// The preserve_guided_studio_narration command.
Result<StudioNarrationResult> preserve_guided_studio_narration(const fs::path& recording,
                                                               const fs::path& narration);

} // namespace lumivane::studio
