#pragma once
// The studio's first two steps: the take's sound becomes a rough transcript through the
// speech-to-text service, and the transcript (with the take's screen events) becomes a
// revised narration script cut into timed segments through the text service. A script
// pasted or edited by hand is saved and cut into segments without the service.
#include "core/json.hpp"
#include "core/result.hpp"
#include "media/tools.hpp"
#include "platform/key_store.hpp"
#include "recording/library.hpp"
#include "studio/local_transcription.hpp"
#include "studio/segmentation.hpp"
#include "studio/segments.hpp"
#include "studio/speech_service.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::studio {

// Who turns speech into text and the transcript into a script: the speech service when
// a narration key is stored, else this computer ("automatic"); or one of them by name.
enum class Transcriber { Automatic, Service, Local };
// "service" and "local" by name; anything else is automatic.
Transcriber transcriber_from_name(std::optional<std::string_view> name);

// The word times of a transcript made on this computer, beside the rough transcript.
inline constexpr recording::Artifact kRoughTranscriptWords{"rough-transcript-words.json",
                                                           "-rough-transcript-words", "json"};

struct NarrationPrepareResult {
    std::string transcript;
    std::string polished_script;
    std::vector<StudioScriptSegment> studio_segments;
    std::string audio_path;
    std::string metadata_path;
    std::string transcript_path;
    std::string polished_script_path;
    std::string studio_segments_path;
    std::string message;
    std::string transcriber; // "service" or "local"
};
json to_json(const NarrationPrepareResult& result);

struct ScriptRevisionResult {
    std::string transcript;
    std::string polished_script;
    std::vector<StudioScriptSegment> studio_segments;
    std::string transcript_path;
    std::string polished_script_path;
    std::string studio_segments_path;
    std::string message;
};
json to_json(const ScriptRevisionResult& result);

// Characters of each part that go into the text service's requests.
inline constexpr std::size_t kTranscriptCharacters = 24000;
inline constexpr std::size_t kSegmentsCharacters = 18000;
inline constexpr std::size_t kMetadataCharacters = 16000;

extern const std::string_view kAlignmentInstructions;
extern const std::string_view kRevisionInstructions;

// The take's sound as mono 16 kHz 96 kbit/s MP3 beside it (replaced when present), on the
// take's clock: starting at the take's start, `seconds` long (the take's duration; when
// it is unknown, as long as the sound runs), with every hole in the sound track (a stall,
// a late start, an early end) filled with silence where the packets' timestamps put it,
// so a sound made t seconds into the take is t seconds into the rough audio and the
// transcript's times match the picture.
Result<fs::path> extract_audio_for_transcription(const fs::path& recording,
                                                 std::optional<double> seconds,
                                                 const media::Tools& tools = {});

// Segments from the text service's reply: a JSON array, an object with "segments", or
// an array inside code fences or prose.
Result<std::vector<StudioScriptSegment>> parse_segment_response(std::string_view text);

// The user messages of the two text requests.
std::string alignment_request(std::string_view transcript,
                              const std::vector<StudioScriptSegment>& initial,
                              const NarrationPacingProfile& profile);
// `seconds` is the take's duration the segments were cut with.
std::string revision_request(std::string_view transcript, const json& metadata,
                             const NarrationPacingProfile& profile,
                             std::optional<double> seconds = std::nullopt);
// The JSON body of a text request: model, the two messages, temperature.
std::string responses_body(const ServiceConfig& config, std::string_view instructions,
                           std::string_view request, double temperature);

struct PrepareOptions {
    Transcriber transcriber = Transcriber::Automatic;
    // Progress of a transcription on this computer: phase, message, percentage.
    std::function<void(std::string_view, std::string_view, unsigned)> progress{};
    fs::path model = fs::path(kLocalSpeechModel);
};

// The take's sound to a rough transcript: through the speech service, or on this computer
// (PocketSphinx), which also stores the word times (kRoughTranscriptWords). A take
// without sound fails with "This take has no audio to transcribe.".
Result<NarrationPrepareResult> prepare_recording_narration(platform::KeyStore& keys,
                                                           const ServiceConfig& config,
                                                           const fs::path& recording,
                                                           const json& metadata,
                                                           const PrepareOptions& options = {});

// The rough words per window: by the stored word times when they are the transcript's
// own words (a transcript made on this computer and not edited since), else dealt out
// sentence by sentence (studio_segments_from_text). Sets each segment's roughTranscript.
void place_rough_words(std::vector<StudioScriptSegment>& segments, const fs::path& recording,
                       std::string_view transcript);

// Revise through the text service; or, on this computer (chosen, or without a key), the
// user's own `script` is the revision, cut into segments over the timeline.
Result<ScriptRevisionResult> revise_recording_narration_script(
    platform::KeyStore& keys, const ServiceConfig& config, const fs::path& recording,
    std::string_view transcript, const json& metadata, std::optional<std::string> pacing,
    std::optional<std::string> script = std::nullopt, Transcriber reviser = Transcriber::Automatic);

Result<ScriptSaveResult> save_recording_narration_script(const fs::path& recording,
                                                         std::string_view script);

} // namespace lumivane::studio
