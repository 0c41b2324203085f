/*
 * Transcribes speech on this computer: FFmpeg decodes a file to mono 16-bit samples at
 * kLocalSpeechRate, speech_stretches splits the samples into padded stretches of speech by frame
 * loudness, and LocalRecogniser feeds each stretch to a pocketsphinx decoder as a stream of its
 * own. Word times are shifted back onto the whole recording, and each stretch becomes one
 * capitalised sentence of the text. open must succeed before transcribe is called, and the Decoder
 * it builds owns the recogniser's configuration and decoder. words_to_json and words_from_json
 * carry the word list to and from JSON in milliseconds.
 */
#include "studio/local_transcription.hpp"

#include "core/process.hpp"
#include "core/text.hpp"

#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace lumivane::studio {

namespace {

constexpr std::size_t kFrame = kLocalSpeechRate / 100; // 10 ms
constexpr std::size_t kJoinFrames = 30;                // pauses shorter than 0.3 s
constexpr std::size_t kPadFrames = 20;                 // 0.2 s either side
constexpr std::size_t kShortestFrames = 10;            // 0.1 s
constexpr std::size_t kLongestFrames = 3000;           // 30 s
// Samples within -60 dB of full scale count as silent in has_sound, and the speech threshold never
// drops below -50 dB.
constexpr double kSilentDb = -60.0;
// The recogniser's frame rate (its default -frate).
constexpr double kRecogniserFramesPerSecond = 100.0;
// Samples handed to the recogniser at a time.
constexpr std::size_t kFeedSamples = 4096;

// Mean square power relative to full scale, in dB: a frame of constant 3277 gives a mean near
// 0.01, so -20 dB. An empty frame, or a power at or under 1e-12, gives -120 so log10 never sees
// zero.
double frame_db(std::span<const std::int16_t> frame) {
    if (frame.empty())
        return -120.0;
    double sum = 0;
    for (std::int16_t s : frame)
        sum += double(s) * double(s);
    double mean = sum / double(frame.size()) / (32768.0 * 32768.0);
    return mean > 1e-12 ? 10.0 * std::log10(mean) : -120.0;
}

// One level per kFrame samples; a short last frame is measured over the samples it has.
std::vector<double> frame_levels(std::span<const std::int16_t> samples) {
    std::vector<double> levels;
    levels.reserve(samples.size() / kFrame + 1);
    for (std::size_t at = 0; at < samples.size(); at += kFrame)
        levels.push_back(frame_db(samples.subspan(at, std::min(kFrame, samples.size() - at))));
    return levels;
}

// Joins the words from `first` to the end, writes a lone "i" as "I", capitalises the first letter
// and adds a full stop; with no words it returns empty so the caller adds nothing.
std::string sentence_of(const std::vector<RecognisedWord>& words, std::size_t first) {
    std::string sentence;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (!sentence.empty())
            sentence.push_back(' ');
        sentence += words[i].text == "i" ? std::string("I") : words[i].text;
    }
    if (sentence.empty())
        return sentence;
    sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
    sentence.push_back('.');
    return sentence;
}

} // namespace

// Seconds become rounded milliseconds, so a word from 0.25 s to 0.6 s is written as 250 and 600.
json words_to_json(const std::vector<RecognisedWord>& words) {
    json out = json::array();
    for (const auto& w : words) {
        json entry = json::object();
        entry["word"] = w.text;
        entry["startMs"] = std::llround(w.start * 1000.0);
        entry["endMs"] = std::llround(w.end * 1000.0);
        out.push_back(std::move(entry));
    }
    return out;
}

// A non-array gives no words, and an entry without a string "word" and numeric "startMs" and
// "endMs" is skipped; milliseconds go back to seconds.
std::vector<RecognisedWord> words_from_json(const json& value) {
    std::vector<RecognisedWord> words;
    if (!value.is_array())
        return words;
    for (const auto& entry : value) {
        if (!entry.is_object())
            continue;
        auto word = entry.find("word");
        auto start = entry.find("startMs");
        auto end = entry.find("endMs");
        if (word == entry.end() || !word->is_string() || start == entry.end() ||
            !start->is_number() || end == entry.end() || !end->is_number())
            continue;
        words.push_back(
            {word->get<std::string>(), start->get<double>() / 1000.0, end->get<double>() / 1000.0});
    }
    return words;
}

bool has_sound(std::span<const std::int16_t> samples) {
    // 32768 × 10^(-60/20) is about 32.8, so any sample above 32 or below -32 counts as sound.
    const std::int16_t limit = std::int16_t(32768.0 * std::pow(10.0, kSilentDb / 20.0));
    return std::any_of(samples.begin(), samples.end(),
                       [limit](std::int16_t s) { return s > limit || s < -limit; });
}

std::vector<std::pair<std::size_t, std::size_t>>
speech_stretches(std::span<const std::int16_t> samples) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    auto levels = frame_levels(samples);
    if (levels.empty() || !has_sound(samples))
        return out;
    // The quiet parts' level: the 10th percentile of the frames; speech stands 12 dB
    // above it, and above near silence whatever the take's noise. Sound without pauses
    // (no quiet part at all) is taken as speech down to 6 dB under its loudest frame.
    std::vector<double> sorted = levels;
    // With fewer than ten frames this is index 0, the quietest frame.
    std::size_t tenth = sorted.size() / 10;
    std::nth_element(sorted.begin(), sorted.begin() + long(tenth), sorted.end());
    double loudest = *std::max_element(levels.begin(), levels.end());
    // Quiet parts at -50 dB and a loudest frame at -10 give min(-38, -16) = -38. A pause-free take
    // at -20 and -15 gives min(-8, -21) = -21, so most of it counts as speech.
    double threshold = std::max(std::min(sorted[tenth] + 12.0, loudest - 6.0), kSilentDb + 10.0);

    // Loud frames joined across short pauses: [first, last) in frames.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t f = 0; f < levels.size(); ++f) {
        if (levels[f] <= threshold)
            continue;
        // The gap is the number of quiet frames since the run ended: a run ending at frame 100
        // (second = 101) absorbs a loud frame 131, but not 132.
        if (!runs.empty() && f - runs.back().second <= kJoinFrames)
            runs.back().second = f + 1;
        else
            runs.emplace_back(f, f + 1);
    }
    for (auto [first, last] : runs) {
        // Runs under 0.1 s are dropped before padding.
        if (last - first < kShortestFrames)
            continue;
        // Padding is clamped at the first frame and at the last frame.
        first = first > kPadFrames ? first - kPadFrames : 0;
        last = std::min(last + kPadFrames, levels.size());
        // Long stretches are cut at their quietest frame in the second half of each piece.
        while (last - first > kLongestFrames) {
            // Cuts fall between 15 and 30 s into each piece, and the cut frame starts the next
            // piece, so pieces abut and the loop always advances.
            std::size_t from = first + kLongestFrames / 2;
            std::size_t to = first + kLongestFrames;
            std::size_t cut = from;
            for (std::size_t f = from; f < to; ++f)
                if (levels[f] < levels[cut])
                    cut = f;
            out.emplace_back(first * kFrame, cut * kFrame);
            first = cut;
        }
        // The last frame may be short, so the end is clamped to the sample count.
        out.emplace_back(first * kFrame, std::min(last * kFrame, samples.size()));
    }
    return out;
}

// Frees the decoder first, then the configuration it was built from.
struct LocalRecogniser::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        if (ps)
            ps_free(ps);
        if (config)
            cmd_ln_free_r(config);
    }
};

LocalRecogniser::LocalRecogniser(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
// The moves and destructor are defined here, where Decoder is complete, so the unique_ptr can
// destroy it.
LocalRecogniser::LocalRecogniser(LocalRecogniser&&) noexcept = default;
LocalRecogniser& LocalRecogniser::operator=(LocalRecogniser&&) noexcept = default;
LocalRecogniser::~LocalRecogniser() = default;

Result<LocalRecogniser> LocalRecogniser::open(const fs::path& model) {
    const fs::path hmm = model / "en-us";
    const fs::path lm = model / "en-us.lm.bin";
    const fs::path dict = model / "cmudict-en-us.dict";
    std::error_code ec;
    // With the error_code form, a path that cannot be checked counts as missing instead of
    // throwing.
    for (const fs::path& part : {hmm, lm, dict})
        if (!fs::exists(part, ec))
            return fail("The speech model for transcribing on this computer is missing (" +
                        part.string() + "); install the pocketsphinx-en-us package.");
    auto decoder = std::make_unique<Decoder>();
    // The recogniser's own log goes nowhere; its silence removal is off because the
    // stretches are cut here and its frames must count from each stretch's start.
    decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                  "-dict", dict.c_str(), "-logfn", "/dev/null", "-remove_silence",
                                  "no", static_cast<char*>(nullptr));
    if (!decoder->config)
        return fail(std::string("Could not configure the speech recogniser."));
    decoder->ps = ps_init(decoder->config);
    if (!decoder->ps)
        return fail("Could not load the speech model from " + model.string() + ".");
    return LocalRecogniser(std::move(decoder));
}

Result<LocalTranscript> LocalRecogniser::transcribe(std::span<const std::int16_t> samples,
                                                    const RecogniserProgress& progress) {
    ps_decoder_t* ps = decoder_->ps;
    LocalTranscript result;
    // At least 1 so an empty input cannot divide by zero; progress is the end of the fed chunk
    // over all samples, so it jumps across pauses.
    const double total = std::max<double>(double(samples.size()), 1.0);
    for (auto [first, last] : speech_stretches(samples)) {
        // Each stretch is a stream of its own: the recogniser's word times count from the
        // start of the stream, and here from the stretch's first sample.
        if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
            return fail(std::string("The speech recogniser could not start."));
        for (std::size_t at = first; at < last; at += kFeedSamples) {
            std::size_t n = std::min(kFeedSamples, last - at);
            if (ps_process_raw(ps, samples.data() + at, n, FALSE, FALSE) < 0) {
                // The utterance is ended before failing so the decoder is not left mid-utterance.
                ps_end_utt(ps);
                return fail(std::string("The speech recogniser could not read the audio."));
            }
            // A progress callback that returns false stops the transcription.
            if (progress && !progress(double(at + n) / total)) {
                ps_end_utt(ps);
                return fail(std::string("Transcription was stopped."));
            }
        }
        if (ps_end_utt(ps) < 0)
            return fail(std::string("The speech recogniser could not finish."));
        // Frames count from the stretch's start at 100 per second: frames 50 to 79 in a stretch
        // starting at 3 s give 3.5 to 3.8 s, since the end frame is inclusive.
        const double offset = double(first) / kLocalSpeechRate;
        std::size_t sentence_start = result.words.size();
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            std::string word = text::recognised_word(ps_seg_word(seg));
            // Segments that text::recognised_word maps to empty text are left out.
            if (word.empty())
                continue;
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            result.words.push_back({std::move(word), offset + sf / kRecogniserFramesPerSecond,
                                    offset + (ef + 1) / kRecogniserFramesPerSecond});
        }
        // Each stretch gives at most one sentence, built only from the words it added.
        std::string sentence = sentence_of(result.words, sentence_start);
        if (sentence.empty())
            continue;
        if (!result.text.empty())
            result.text.push_back(' ');
        result.text += sentence;
    }
    // The final report's answer is ignored, since all work is done.
    if (progress)
        progress(1.0);
    return result;
}

Result<std::vector<std::int16_t>> read_speech_samples(const fs::path& audio,
                                                      const media::Tools& tools) {
    // FFmpeg writes raw mono 16-bit samples to standard output, with any video stream dropped.
    std::vector<std::string> argv{tools.ffmpeg_program(),
                                  "-v",
                                  "error",
                                  "-i",
                                  audio.string(),
                                  "-vn",
                                  "-ac",
                                  "1",
                                  "-ar",
                                  std::to_string(kLocalSpeechRate),
                                  "-f",
                                  "s16le",
                                  "-"};
    auto out = process::run(argv);
    if (!out)
        return fail("Could not start FFmpeg audio decoding: " + out.error());
    if (!out->success()) {
        media::log_tool_output("FFmpeg audio decoding", out->error_text());
        return fail("FFmpeg audio decoding failed: " + media::last_line(out->error_text()));
    }
    // Two bytes per sample; an odd trailing byte is left out.
    std::vector<std::int16_t> samples(out->out.size() / 2);
    std::memcpy(samples.data(), out->out.data(), samples.size() * 2);
    return samples;
}

} // namespace lumivane::studio
