#pragma once
// Takes whose sound is Festival's HTS voice speaking known sentences, for the tests of
// speech to text on this computer (the recogniser does well on this voice).
#include "core/files.hpp"
#include "core/process.hpp"

#include <algorithm>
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
