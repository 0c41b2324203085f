#pragma once
// Takes whose sound is Festival's HTS voice speaking known sentences, for the tests of
// speech to text on this computer (the recogniser does well on this voice).
#include "core/files.hpp"
#include "core/process.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace lumivane::test {

inline const std::vector<std::string> kFestivalSentences = {
    "The meeting starts at nine in the morning.",
    "Please open the file and read the first page.",
    "We will look at the new report next week.",
};

// Festival speaks `text` into a WAV file; empty text on failure (the test says why).
inline std::string festival_wav(const std::filesystem::path& wav, const std::string& text) {
    auto script = wav;
    script.replace_extension(".txt");
    if (!files::write_atomic(script, text))
        return "could not write " + script.string();
    auto r = process::run({"text2wave", "-eval", "(voice_cmu_us_slt_arctic_hts)", script.string(),
                           "-o", wav.string()});
    if (!r)
        return r.error();
    if (!r->success())
        return r->error_text();
    return "";
}

struct SpokenWord {
    std::string word; // lower case, without punctuation
    double start = 0; // seconds into the sound
    double end = 0;
};

struct TimedSpeech {
    std::vector<std::int16_t> samples; // 16 kHz mono
    std::vector<SpokenWord> words;
    std::string error; // why there is no speech
};

inline std::vector<std::string> plain_words(const std::string& text);

// Festival's HTS voice speaking `text` at 16 kHz, with the time of every word it speaks.
inline TimedSpeech festival_timed_speech(const std::string& text) {
    TimedSpeech speech;
    auto dir = files::TempDir::create("lumivane-festival-");
    if (!dir) {
        speech.error = dir.error();
        return speech;
    }
    auto quoted = [](const std::string& value) {
        std::string out = "\"";
        for (char c : value) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        return out + "\"";
    };
    const auto wav = dir->path() / "speech.wav";
    const auto script = dir->path() / "speak.scm";
    std::ostringstream scm;
    scm << "(voice_cmu_us_slt_arctic_hts)\n"
        << "(set! utt (Utterance Text " << quoted(text) << "))\n"
        << "(utt.synth utt)\n(utt.wave.resample utt 16000)\n"
        << "(utt.save.wave utt " << quoted(wav.string()) << " 'riff)\n"
        << "(mapcar (lambda (w) (format t \"%s %f %f\\n\" (item.name w) "
           "(item.feat w \"word_start\") (item.feat w \"word_end\"))) "
           "(utt.relation.items utt 'Word))\n";
    if (!files::write_atomic(script, scm.str())) {
        speech.error = "could not write " + script.string();
        return speech;
    }
    auto r = process::run({"festival", "-b", script.string()});
    if (!r || !r->success()) {
        speech.error = r ? r->error_text() : r.error();
        return speech;
    }
    std::istringstream lines(r->out);
    for (SpokenWord w; lines >> w.word >> w.start >> w.end;) {
        auto plain = plain_words(w.word);
        if (!plain.empty())
            speech.words.push_back({plain.front(), w.start, w.end});
    }
    auto pcm = process::run({"ffmpeg", "-v", "error", "-i", wav.string(), "-ac", "1", "-ar",
                             "16000", "-f", "s16le", "-"});
    if (!pcm || !pcm->success()) {
        speech.error = pcm ? pcm->error_text() : pcm.error();
        return speech;
    }
    speech.samples.resize(pcm->out.size() / 2);
    for (std::size_t i = 0; i < speech.samples.size(); ++i)
        speech.samples[i] = std::int16_t(std::uint16_t(std::uint8_t(pcm->out[2 * i]) |
                                                       (std::uint8_t(pcm->out[2 * i + 1]) << 8)));
    return speech;
}

// The words of a text, lower-case, without punctuation.
inline std::vector<std::string> plain_words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        std::string w;
        for (char c : token)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'')
                w.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        if (!w.empty())
            out.push_back(w);
    }
    return out;
}

// The share of the reference's words the hypothesis has right, in order (the longest
// common word sequence over the reference's length).
inline double words_right(const std::string& reference, const std::string& hypothesis) {
    auto ref = plain_words(reference);
    auto hyp = plain_words(hypothesis);
    if (ref.empty())
        return 0;
    std::vector<std::vector<std::size_t>> lcs(ref.size() + 1,
                                              std::vector<std::size_t>(hyp.size() + 1, 0));
    for (std::size_t i = 1; i <= ref.size(); ++i)
        for (std::size_t j = 1; j <= hyp.size(); ++j)
            lcs[i][j] = ref[i - 1] == hyp[j - 1] ? lcs[i - 1][j - 1] + 1
                                                 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return double(lcs[ref.size()][hyp.size()]) / double(ref.size());
}

} // namespace lumivane::test
