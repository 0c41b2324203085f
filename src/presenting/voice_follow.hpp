#pragma once
// Following the presenter's voice: the microphone's sound, streamed in as 16 kHz mono
// samples, is recognised as it arrives by PocketSphinx with a small language model built
// from the words of the script on screen (so the words being read are recognised well,
// and words off the page fall back to a few common words). The session's clock is the
// audio itself: every time is milliseconds of audio received since the start.
//
// Two events go out through the session's emit function, from its own thread:
//   "voice-follow-words" {words: [{word, startMs, endMs}], final, audioMs}: the current
//       guess for the utterance being spoken, whenever it changes (at most every 100 ms of
//       audio), and once with final = true when the speaker pauses.
//   "voice-follow-state" {listening, silenceMs}: about every 500 ms of audio; when the
//       recogniser cannot load, {listening: false, error}.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::presenting {

namespace fs = std::filesystem;

// Where Debian's pocketsphinx-en-us package puts the model.
inline constexpr std::string_view kVoiceModel = "/usr/share/pocketsphinx/model/en-us";
// The rate of the samples the session takes (mono, 16-bit).
inline constexpr int kVoiceRate = 16000;

inline constexpr std::string_view kVoiceWordsEvent = "voice-follow-words";
inline constexpr std::string_view kVoiceStateEvent = "voice-follow-state";

// Script words as the recogniser spells them: lower case, without punctuation apart from
// apostrophes inside a word, hyphenated words split; words left empty are dropped.
std::vector<std::string> voice_words(const std::vector<std::string>& words);

// A back-off trigram language model (ARPA text) over `words` in reading order, with a
// little room for the common words people add when they ad-lib.
std::string script_language_model(const std::vector<std::string>& words);

class VoiceFollow {
  public:
    using Emit = std::function<void(std::string_view event, const json& payload)>;

    struct Options {
        fs::path model = fs::path(kVoiceModel);
        // Audio waiting to be decoded beyond this is dropped, oldest first.
        std::int64_t max_queued_ms = 3000;
    };

    // Starts a session listening for `words`. Fails at once, with a sentence naming the
    // package, when the model is missing; the recogniser itself loads on the session's
    // thread.
    static Result<std::unique_ptr<VoiceFollow>> start(std::vector<std::string> words, Emit emit,
                                                      Options options);
    static Result<std::unique_ptr<VoiceFollow>> start(std::vector<std::string> words, Emit emit) {
        return start(std::move(words), std::move(emit), Options{});
    }
    ~VoiceFollow(); // stops decoding and waits for the session's thread

    VoiceFollow(const VoiceFollow&) = delete;
    VoiceFollow& operator=(const VoiceFollow&) = delete;

    // New words to listen for (the page turned); applies from the audio pushed after it.
    void set_words(std::vector<std::string> words);
    // The next stretch of 16 kHz mono samples.
    void push_audio(std::span<const std::int16_t> samples);
    // Waits until everything pushed so far has been decoded.
    void drain();
    // Audio dropped so far because decoding fell behind.
    std::int64_t dropped_ms() const;
    // False once the session has stopped (the recogniser could not load).
    bool running() const;

  private:
    struct Impl;
    explicit VoiceFollow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Little-endian 16-bit samples from bytes (an odd last byte is ignored).
std::vector<std::int16_t> samples_from_bytes(std::string_view bytes);

} // namespace lumivane::presenting
