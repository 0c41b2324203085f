/*
 * Finds or makes the MP3 for one studio speech request, keyed by a SHA-256 digest of the request's
 * contents and kept in a folder beside the recording. cached_speech_clip ties the steps together:
 * it derives the path through clip_cache_path and returns a clip that kept_clip accepts. Otherwise
 * it creates the folder, refuses one that is a link, synthesizes through the local voice or the
 * speech service, and writes the audio atomically.
 */
#include "studio/clip_cache.hpp"

#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "studio/local_voice.hpp"
#include "studio/speech.hpp"

#include <system_error>

namespace lumivane::studio {

// A take folder's "rough-video.webm" gives "<take>/studio-clips". A flat "demo.webm" gives
// "demo-studio-clips" beside it. A path with no stem falls back to
// "lumivane-recording-studio-clips".
fs::path clip_cache_folder(const fs::path& recording) {
    fs::path folder = recording.parent_path();
    if (recording.stem() == "rough-video")
        return folder / "studio-clips";
    std::string stem = recording.stem().string();
    if (stem.empty())
        stem = "lumivane-recording";
    return folder / (stem + "-studio-clips");
}

std::string clip_cache_key(const ServiceConfig& config, const SpeechClipRequest& request) {
    if (local_voice_from_selection(request.voice)) {
        // A voice on this computer hears only the words and the rate: the instructions,
        // and with them the segment's window, do not change its speech.
        json body = json::object();
        body["localVoice"] = request.voice;
        // Only the first kSpeechInputCharacters characters enter the digest, so two texts that
        // differ only after that point map to the same clip.
        body["input"] = text::first_characters(request.text, kSpeechInputCharacters);
        body["wordsPerMinute"] = platform::system_speech_rate(request.rate);
        return digest::hex(digest::sha256(body.dump()));
    }
    // The same fields, values and order as the request body (the key is left out: it
    // does not change the audio).
    json body = json::object();
    body["model"] = config.speech_model;
    body["voice"] = request.voice;
    body["input"] = text::first_characters(request.text, kSpeechInputCharacters);
    body["instructions"] = request.instructions;
    body["response_format"] = "mp3";
    body["speed"] = speech_speed(request.rate);
    return digest::hex(digest::sha256(body.dump()));
}

fs::path clip_cache_path(const fs::path& recording, const ServiceConfig& config,
                         const SpeechClipRequest& request) {
    // The path depends only on the recording and the request, so repeating a request for the same
    // recording lands on the same file in a later run.
    return clip_cache_folder(recording) / ("clip-" + clip_cache_key(config, request) + ".mp3");
}

namespace {

bool real_folder(const fs::path& folder) {
    std::error_code ec;
    // symlink_status does not follow a final link, so a linked folder reports as a link rather
    // than a directory. If the status cannot be read, it is not a directory, which gives false.
    return fs::is_directory(fs::symlink_status(folder, ec));
}

} // namespace

std::optional<fs::path> kept_clip(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    // A link, a folder or a missing file is no kept clip, and neither is a clip whose parent
    // folder is itself a link.
    if (ec || !fs::is_regular_file(status) || !real_folder(path.parent_path()))
        return std::nullopt;
    auto size = fs::file_size(path, ec);
    // A zero-byte file counts as no clip, so the request is made again and the file is replaced.
    if (ec || size == 0)
        return std::nullopt;
    return path;
}

Result<SpeechClip> cached_speech_clip(const fs::path& recording, const ServiceConfig& config,
                                      std::string_view key, const SpeechClipRequest& request,
                                      platform::SystemSpeech* system) {
    fs::path path = clip_cache_path(recording, config, request);
    if (kept_clip(path))
        return SpeechClip{path, true};
    std::error_code ec;
    // The folder is created first so that real_folder has something to examine. A folder that
    // already exists is no error here.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail("Could not keep the studio voice clip: " + ec.message());
    // A linked folder would take the clip elsewhere; it is refused before any request.
    if (!real_folder(path.parent_path()))
        return fail("The studio voice clip folder " + path.parent_path().string() +
                    " is a symbolic link, which LumiVane does not follow.");
    std::string audio;
    if (auto local = local_voice_from_selection(request.voice))
        audio = TRY(synthesize_local_voice_mp3(
            *local, system, text::first_characters(request.text, kSpeechInputCharacters),
            platform::system_speech_rate(request.rate)));
    else
        audio =
            TRY(synthesize_with_openai_tts_instructions(config, key, request.text, request.voice,
                                                        request.instructions, request.rate))
                .data;
    // Reached only after synthesis succeeded, so a failed request leaves no file for kept_clip to
    // find later.
    if (auto w = files::write_atomic(path, audio); !w)
        return fail("Could not keep the studio voice clip: " + w.error());
    return SpeechClip{path, false};
}

} // namespace lumivane::studio
