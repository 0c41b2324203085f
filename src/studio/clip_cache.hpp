#pragma once
// Synthesized speech clips kept beside a take, so a segment whose words, voice and
// instructions have not changed is never sent to the speech service twice. A clip is
// found by a digest of everything that shapes its speech request (model, voice, input
// text, instructions, format and speed); any change to one of them is a new clip.
//
// Take folder: "{folder}/studio-clips/clip-{digest}.mp3"; flat recording file
// "name.webm": "name-studio-clips/clip-{digest}.mp3". Clips are written atomically, so
// a clip that is there is whole; several generations may share the folder at once.
#include "core/result.hpp"
#include "platform/system_speech.hpp"
#include "studio/speech_service.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::studio {

namespace fs = std::filesystem;

// One speech request with instructions, as the studio makes it.
struct SpeechClipRequest {
    std::string text;
    // A service voice (see normalize_openai_tts_voice), or a voice on this computer
    // ("local:festival", see local_voice.hpp), which needs no key.
    std::string voice;
    std::string instructions;
    std::optional<std::uint32_t> rate; // words per minute, the speed hint
};

// The folder of a recording's clips (not created).
fs::path clip_cache_folder(const fs::path& recording);
// Hex SHA-256 of the request exactly as it would be sent to the service; for a voice on
// this computer, of the voice, the words and the rate the tool is given.
std::string clip_cache_key(const ServiceConfig& config, const SpeechClipRequest& request);
// Where the clip for this request is (or would be) kept.
fs::path clip_cache_path(const fs::path& recording, const ServiceConfig& config,
                         const SpeechClipRequest& request);

struct SpeechClip {
    fs::path path;           // the clip in the recording's clip folder (MP3)
    bool from_cache = false; // true when no request was made
};

// The clip for `request`: the kept one when there is one, else the speech service's
// answer (with `key`), or the local voice's speech (espeak-ng through `system`), stored
// first. Errors are the speech request's own messages, or
// "Could not keep the studio voice clip: {error}" when it cannot be stored.
// `recording` must already be scoped to the recordings folder. The clip folder and the
// clips in it are used only as they are (a symbolic link is neither followed nor
// written through): "The studio voice clip folder {folder} is a symbolic link, which
// LumiVane does not follow."
Result<SpeechClip> cached_speech_clip(const fs::path& recording, const ServiceConfig& config,
                                      std::string_view key, const SpeechClipRequest& request,
                                      platform::SystemSpeech* system = nullptr);

// A kept clip: a regular file (not a link) with bytes, in a clip folder that is a real
// folder; nullopt otherwise.
std::optional<fs::path> kept_clip(const fs::path& path);

} // namespace lumivane::studio
