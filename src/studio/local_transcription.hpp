#pragma once
// Speech to text on this computer: PocketSphinx with its US English model turns a take's
// rough audio into a transcript with the time of every word, without the speech
// service. The audio is cut into stretches of speech at its pauses (measured here from
// the sound's level), each stretch is one recogniser utterance, and the word times are
// the stretch's start plus the recogniser's frame times.
#include "core/json.hpp"
#include "core/result.hpp"
#include "media/tools.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane::studio {

namespace fs = std::filesystem;

// Where Debian's pocketsphinx-en-us package puts the model.
inline constexpr std::string_view kLocalSpeechModel = "/usr/share/pocketsphinx/model/en-us";
// The recogniser's sample rate (mono, 16-bit).
inline constexpr int kLocalSpeechRate = 16000;

struct RecognisedWord {
    std::string text;
    double start = 0; // seconds into the take
    double end = 0;
};

struct LocalTranscript {
    std::string text; // one sentence per stretch of speech
    std::vector<RecognisedWord> words;
};

// The words as [{"word", "startMs", "endMs"}] and back (entries that are not words
// are skipped).
json words_to_json(const std::vector<RecognisedWord>& words);
std::vector<RecognisedWord> words_from_json(const json& value);

// Stretches of speech as [first, last) sample indexes: samples louder than the quiet
// parts of the take, joined across pauses shorter than 0.3 s, padded by 0.2 s, and cut
// into pieces of at most 30 s at their quietest moment. Empty when the sound is silent.
std::vector<std::pair<std::size_t, std::size_t>>
speech_stretches(std::span<const std::int16_t> samples);

// Whether any sample is louder than near silence (-60 dBFS).
bool has_sound(std::span<const std::int16_t> samples);

// The fraction of the audio done so far (0…1); returns false to stop early.
using RecogniserProgress = std::function<bool(double fraction)>;

class LocalRecogniser {
  public:
    // Loads the acoustic model, language model and dictionary from `model`; a missing
    // model names the package that brings it.
    static Result<LocalRecogniser> open(const fs::path& model = fs::path(kLocalSpeechModel));
    LocalRecogniser(LocalRecogniser&&) noexcept;
    LocalRecogniser& operator=(LocalRecogniser&&) noexcept;
    ~LocalRecogniser();

    // 16 kHz mono samples to text and word times. Fails with "Transcription was
    // stopped." when `progress` returns false.
    Result<LocalTranscript> transcribe(std::span<const std::int16_t> samples,
                                       const RecogniserProgress& progress = {});

  private:
    struct Decoder;
    explicit LocalRecogniser(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> decoder_;
};

// Decodes any audio file ffmpeg reads to 16 kHz mono samples.
Result<std::vector<std::int16_t>> read_speech_samples(const fs::path& audio,
                                                      const media::Tools& tools = {});

} // namespace lumivane::studio
