#pragma once
// Text to speech: the speech service's voices (with the user's key) and the system
// voice as the fallback, the read-aloud command that chooses between them, and the
// text splitting and voice instructions the studio's narration uses.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/key_store.hpp"
#include "platform/system_speech.hpp"
#include "studio/speech_service.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::studio {

struct ScriptSpeechResult {
    std::string mime_type;
    std::string data;
    std::string provider; // "openai", or "apple" for the system voice
    std::string voice;
    std::string message;
};
json to_json(const ScriptSpeechResult& result);

inline constexpr std::string_view kDefaultServiceVoice = "coral";
extern const std::vector<std::string_view> kServiceVoices;
extern const std::string_view kReadAloudInstructions;
// Characters of text one speech request carries.
inline constexpr std::size_t kSpeechInputCharacters = 4096;
// The largest audio answer taken from the speech service. One request speaks at most
// kSpeechInputCharacters characters, a few minutes of audio and a few MB of mp3.
inline constexpr std::size_t kMaxSpeechAnswerBytes = std::size_t(32) * 1024 * 1024;

// The name when it is exactly one of the service voices, else "coral".
std::string normalize_openai_tts_voice(std::string_view name);
// A menu value ("openai:nova") to a service voice.
std::string voice_from_selection(std::string_view selection);
// Words per minute to the service's speed: 95…190 wpm over the default pace
// (kDefaultWordsPerMinute), kept to 0.72…1.16.
double speech_speed(std::optional<std::uint32_t> rate);

Result<ScriptSpeechResult> synthesize_with_openai_tts_instructions(
    const ServiceConfig& config, std::string_view key, std::string_view text,
    std::string_view voice, std::string_view instructions, std::optional<std::uint32_t> rate);

Result<ScriptSpeechResult> synthesize_with_apple_say(platform::SystemSpeech& speech,
                                                     std::string_view text,
                                                     std::optional<std::uint32_t> rate,
                                                     std::string_view voice,
                                                     std::optional<std::string> message);

// The read-aloud command: a system voice when one is chosen, else the service voice,
// falling back to the system voice without a key or when the service fails.
Result<ScriptSpeechResult>
synthesize_script_speech(platform::KeyStore* keys, platform::SystemSpeech& speech,
                         const ServiceConfig& config, std::string_view text,
                         std::optional<std::uint32_t> rate, std::optional<std::string> voice);

// Paragraph chunks of at most `max` bytes (a single longer sentence stays whole).
std::vector<std::string> split_tts_chunks(std::string_view text, std::size_t max);

// The voice instructions for studio narration of `script` over the recording; its timing
// target names `seconds` as the take's duration when given (see narration_timing_context).
std::string studio_tts_instructions(std::optional<std::string_view> style, std::string_view script,
                                    const json& metadata, std::optional<std::string_view> pacing,
                                    std::optional<double> seconds = std::nullopt);

} // namespace lumivane::studio
