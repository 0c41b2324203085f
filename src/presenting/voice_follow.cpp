/*
 * Turns streamed 16 kHz samples into recognised words on one session thread. Callers on any thread
 * queue audio and word changes under one mutex, and the session thread loads the recogniser and
 * then takes the items in order. Audio is cut into 10 ms frames, and each frame moves a running
 * quiet level. A loud frame starts an utterance, which is fed the frames just before it and ends
 * at a pause or a length limit. A change of words rebuilds a trigram model of the page and a
 * dictionary that only grows. All times are sample positions on the stream's clock, turned into
 * milliseconds only when emitted.
 */
#include "presenting/voice_follow.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace lumivane::presenting {

namespace {

// At 16000 Hz this is 160 samples. The lead, pause and length limits below are counted in these
// frames.
constexpr std::int64_t kFrame = kVoiceRate / 100; // 10 ms
// Turns the recogniser's segment frame numbers into milliseconds in heard_words.
constexpr double kRecogniserFramesPerSecond = 100.0;
// Sound before the frame that starts an utterance, so its first word is not cut.
constexpr std::size_t kLeadFrames = 30;
// A pause this long ends the utterance.
constexpr std::int64_t kPauseFrames = 45;
// An utterance is cut after this long even without a pause, to keep its hypothesis short.
constexpr std::int64_t kLongestFrames = 1500;
// 1600 samples. The state interval below is 8000 samples.
constexpr std::int64_t kPartialEverySamples = kVoiceRate / 10; // 100 ms
constexpr std::int64_t kStateEverySamples = kVoiceRate / 2;    // 500 ms
// The level that counts as speech: this far above the quiet level, and above this floor.
constexpr double kSpeechOverQuietDb = 12.0;
// With a quiet level of -80 dB the threshold is max(-68, -55) = -55 dB, so faint hiss in a very
// quiet room does not count as speech.
constexpr double kSpeechFloorDb = -55.0;
// How fast the quiet level may rise while the sound stays loud (dB per 10 ms frame).
constexpr double kQuietRiseDb = 0.01;

// Common words that are said in passing; they give words off the page somewhere to go.
constexpr std::string_view kCommonWords[] = {
    "a",    "and",  "so",   "the", "i",   "you",  "we",   "it",    "is",   "that",  "this",
    "of",   "to",   "in",   "on",  "for", "with", "okay", "well",  "now",  "right", "yeah",
    "like", "just", "um",   "uh",  "oh",  "let",  "me",   "think", "what", "here",  "there",
    "but",  "not",  "very", "can", "see", "our",  "your", "one",   "more", "really"};
// When the script has words, the common words share this part of the unigram mass between them.
constexpr double kCommonShare = 0.1;
// Seen n-grams keep 0.8 of their relative count. The other 0.2 is left for back-off to shorter
// histories.
constexpr double kDiscount = 0.8; // of seen bigrams and trigrams

// Mean power relative to full scale, in dB. Samples all at 3277 give a mean of about 0.01, which
// is -20 dB, and an all-zero frame gives -120.
double frame_db(const std::int16_t* frame, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += double(frame[i]) * double(frame[i]);
    // The max guards an empty frame against division by zero.
    double mean = sum / double(std::max<std::size_t>(n, 1)) / (32768.0 * 32768.0);
    // -120 stands in for log of zero, which would be minus infinity.
    return mean > 1e-12 ? 10.0 * std::log10(mean) : -120.0;
}

// ARPA files hold log10 probabilities: 0.01 becomes "-2.00000". A probability of zero or less is
// written as -99.
std::string log10_text(double p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5f", p > 0 ? std::log10(p) : -99.0);
    return buf;
}

// The model's pronunciation dictionary, read once: word -> its lines ("word PH ONES" and
// the alternatives' "word(2) PH ONES"). The recogniser is handed only the lines of the
// words it listens for: with the whole dictionary, building its search for a new page
// takes seconds.
class Pronunciations {
  public:
    // Loaded once per dictionary path and shared by every later session, under a static mutex.
    // When the file gives no usable lines this returns nullptr and leaves the cache entry empty,
    // so the next call reads the file again.
    static std::shared_ptr<const Pronunciations> of(const fs::path& dict) {
        static std::mutex mutex;
        static std::map<fs::path, std::shared_ptr<const Pronunciations>> loaded;
        std::lock_guard lock(mutex);
        auto& entry = loaded[dict];
        if (!entry) {
            auto read = std::make_shared<Pronunciations>();
            std::ifstream in(dict);
            for (std::string line; std::getline(in, line);) {
                auto space = line.find(' ');
                // Lines without a space, or starting with one, hold no word and are skipped.
                if (space == std::string::npos || space == 0)
                    continue;
                std::string word = line.substr(0, space);
                // "word(2)" is filed under "word". The paren > 0 test keeps a word that starts
                // with '(' whole.
                if (auto paren = word.find('('); paren != std::string::npos && paren > 0)
                    word.resize(paren);
                // The main line and its alternatives are kept in file order under one key, so the
                // recogniser is handed every pronunciation of a word.
                read->lines_[word].push_back(line);
            }
            if (read->lines_.empty())
                return nullptr;
            entry = std::move(read);
        }
        return entry;
    }
    // The pointer stays valid while this Pronunciations lives. It is nullptr for a word without a
    // pronunciation.
    const std::vector<std::string>* find(const std::string& word) const {
        auto it = lines_.find(word);
        return it == lines_.end() ? nullptr : &it->second;
    }

  private:
    std::unordered_map<std::string, std::vector<std::string>> lines_;
};

} // namespace

// Works byte by byte on UTF-8. For example "Don’t-stop!" gives "don't" (the curly apostrophe E2 80
// 99 becomes a plain one) and "stop", because the hyphen and the "!" part words.
std::vector<std::string> voice_words(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    // Strips apostrophes at both ends, so "'tis'" becomes "tis", and drops a word that was only
    // apostrophes.
    auto finish = [&out](std::string& w) {
        while (!w.empty() && w.back() == '\'')
            w.pop_back();
        std::size_t lead = w.find_first_not_of('\'');
        if (lead != std::string::npos && !w.empty())
            out.push_back(w.substr(lead));
        w.clear();
    };
    for (const std::string& word : words) {
        std::string w;
        for (std::size_t i = 0; i < word.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(word[i]);
            const auto next = [&](std::size_t k) {
                return i + k < word.size() ? static_cast<unsigned char>(word[i + k]) : 0;
            };
            // The next(2) != 0 test requires all three bytes. A sequence cut short at the end of
            // the string falls through to the c >= 0x80 branch and is kept as bytes.
            if (c == 0xE2 && (next(1) == 0x80 || next(1) == 0x81) && next(2) != 0) {
                // General punctuation (U+2000-U+206F): the typographic apostrophes are the
                // plain one, the rest (dashes, quotes, spaces) part words.
                if (next(1) == 0x80 && (next(2) == 0x98 || next(2) == 0x99))
                    w.push_back('\'');
                else
                    finish(w);
                // Skips the two continuation bytes just read.
                i += 2;
            } else if (c == 0xC2 && next(1) != 0) {
                // Latin-1 punctuation and symbols (U+0080-U+00BF): no-break space, guillemets...
                finish(w);
                // Skips the one continuation byte. Every C2 sequence is taken as a separator.
                i += 1;
            } else if (std::isalnum(c)) {
                // The unsigned char cast keeps the argument in the range isalnum and tolower
                // require.
                w.push_back(char(std::tolower(c)));
            } else if (c == '\'') {
                w.push_back('\'');
            } else if (c >= 0x80) {
                // The bytes of accented letters, such as é (C3 A9), stay in the word unchanged and
                // are not lowercased.
                w.push_back(char(c)); // other letters stay; the dictionary decides
            } else {
                finish(w); // spaces, hyphens, dashes and punctuation part words
            }
        }
        // Closes the last word of each input string, so a word never runs across two strings.
        finish(w);
    }
    return out;
}

// The sequence is the words followed by a single "</s>". No "<s>" enters it, so the first word
// gets no start history.
std::string script_language_model(const std::vector<std::string>& words) {
    const std::string kStart = "<s>", kEnd = "</s>";
    std::vector<std::string> seq;
    seq.reserve(words.size() + 1);
    seq.insert(seq.end(), words.begin(), words.end());
    seq.push_back(kEnd);

    // Unigrams: the script's words by count, the common words sharing a tenth, and the
    // end of a sentence as likely as a word read once.
    std::map<std::string, double> uni;
    // For the script "next slide next": next = 0.9*2/3 = 0.6 and slide = 0.3. The common words get
    // 0.1 between them, and "</s>" gets 0.3. That totals 1.3, so after normalising next is about
    // 0.46.
    for (const auto& w : words)
        uni[w] += 1.0;
    double script_total = double(words.size());
    for (auto& [w, p] : uni)
        p = script_total > 0 ? (1.0 - kCommonShare) * p / script_total : 0.0;
    // With an empty script the common words take all the mass, and "</s>" is as likely as one
    // common word.
    const double common_each =
        (script_total > 0 ? kCommonShare : 1.0) / double(std::size(kCommonWords));
    for (std::string_view w : kCommonWords)
        uni[std::string(w)] += common_each;
    // This assigns rather than adds, so "</s>" never keeps a share from elsewhere.
    uni[kEnd] = script_total > 0 ? (1.0 - kCommonShare) / script_total : common_each;
    // Normalising is needed because "</s>" is added on top of mass that already sums to one.
    double total = 0;
    for (auto& [w, p] : uni)
        total += p;
    for (auto& [w, p] : uni)
        p /= total;

    std::map<std::pair<std::string, std::string>, double> bi_count;
    std::map<std::string, double> bi_history;
    // The pair of the last word and "</s>" is counted too, so each script word has a seen
    // continuation.
    for (std::size_t i = 0; i + 1 < seq.size(); ++i) {
        bi_count[{seq[i], seq[i + 1]}] += 1;
        bi_history[seq[i]] += 1;
    }
    std::map<std::pair<std::string, std::string>, double> bi;
    for (const auto& [k, c] : bi_count)
        bi[k] = kDiscount * c / bi_history[k.first];

    std::map<std::tuple<std::string, std::string, std::string>, double> tri_count;
    std::map<std::pair<std::string, std::string>, double> tri_history;
    // Trigram histories are counted the same way as bigram ones, over every window of three in the
    // sequence.
    for (std::size_t i = 0; i + 2 < seq.size(); ++i) {
        tri_count[{seq[i], seq[i + 1], seq[i + 2]}] += 1;
        tri_history[{seq[i], seq[i + 1]}] += 1;
    }
    std::map<std::tuple<std::string, std::string, std::string>, double> tri;
    for (const auto& [k, c] : tri_count)
        tri[k] = kDiscount * c / tri_history[{std::get<0>(k), std::get<1>(k)}];

    // Back-off weights: what the seen continuations leave, spread over the rest as the
    // shorter history spreads it.
    std::map<std::string, double> uni_backoff;
    {
        // The back-off weight for a is (1 - sum of p(b|a)) / (1 - sum of p(b)) over the seen b, so
        // the probabilities after a still sum to one. For "next" this is 0.2 / (1 - 0.23 - 0.23),
        // about 0.37. The 1e-9 keeps the division finite.
        std::map<std::string, std::pair<double, double>> seen; // sum of p(b|a), sum of p(b)
        for (const auto& [k, p] : bi) {
            seen[k.first].first += p;
            seen[k.first].second += uni[k.second];
        }
        for (const auto& [a, s] : seen)
            uni_backoff[a] = (1.0 - s.first) / std::max(1e-9, 1.0 - s.second);
    }
    std::map<std::pair<std::string, std::string>, double> bi_backoff;
    {
        std::map<std::pair<std::string, std::string>, std::pair<double, double>> seen;
        for (const auto& [k, p] : tri) {
            auto ab = std::make_pair(std::get<0>(k), std::get<1>(k));
            seen[ab].first += p;
            // The last two words of every trigram also occur as a seen bigram, so this lookup
            // finds a counted value.
            seen[ab].second += bi[{std::get<1>(k), std::get<2>(k)}];
        }
        for (const auto& [ab, s] : seen)
            bi_backoff[ab] = (1.0 - s.first) / std::max(1e-9, 1.0 - s.second);
    }

    std::ostringstream out;
    // The unigram count is one more than the map because "<s>" is written separately.
    out << "\\data\\\n"
        << "ngram 1=" << uni.size() + 1 << "\n"
        << "ngram 2=" << bi.size() << "\n"
        << "ngram 3=" << tri.size() << "\n\n\\1-grams:\n";
    // A sentence may start anywhere on the page: "<s>" has no continuations of its own.
    out << "-99.00000 " << kStart << " 0.00000\n";
    for (const auto& [w, p] : uni) {
        out << log10_text(p) << ' ' << w;
        // Only words that begin a seen bigram get a back-off column. "</s>", which is always last,
        // never does.
        if (auto b = uni_backoff.find(w); b != uni_backoff.end())
            out << ' ' << log10_text(b->second);
        out << '\n';
    }
    out << "\n\\2-grams:\n";
    for (const auto& [k, p] : bi) {
        out << log10_text(p) << ' ' << k.first << ' ' << k.second;
        if (auto b = bi_backoff.find(k); b != bi_backoff.end())
            out << ' ' << log10_text(b->second);
        out << '\n';
    }
    out << "\n\\3-grams:\n";
    // Trigrams are the highest order, so they carry no back-off weight.
    for (const auto& [k, p] : tri)
        out << log10_text(p) << ' ' << std::get<0>(k) << ' ' << std::get<1>(k) << ' '
            << std::get<2>(k) << '\n';
    out << "\n\\end\\\n";
    return out.str();
}

// Each sample is two bytes, low byte first. 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1 through
// the uint16 cast.
std::vector<std::int16_t> samples_from_bytes(std::string_view bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto lo = static_cast<unsigned char>(bytes[2 * i]);
        auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return out;
}

// The fields up to `thread` are shared with callers and guarded by `mutex`. The fields after it
// are touched only by the session thread.
struct VoiceFollow::Impl {
    // An item is either audio, or a change of words with no samples.
    struct Item {
        std::int64_t at = 0; // the first sample's place on the stream's clock
        std::vector<std::int16_t> samples;
        // When set, the item changes the words and its samples are not used.
        std::optional<std::vector<std::string>> words;
    };

    Options options;
    Emit emit;

    // Mutable so that the const members dropped_ms and running can lock it.
    mutable std::mutex mutex;
    // Wakes the session thread when the queue gains an item or stopping is set.
    std::condition_variable wake;
    // Wakes drain when the session thread goes idle or stops.
    std::condition_variable idle;
    std::deque<Item> queue;
    // The total of the audio samples waiting in `queue`, compared against the max_queued_ms limit.
    std::int64_t queued_samples = 0;
    std::int64_t received = 0; // samples pushed since the start
    std::int64_t dropped = 0;
    // True while the session thread loads or handles an item. start sets it before the thread
    // runs, so drain also waits for loading.
    bool busy = false;
    // Once set, pushes and word changes are ignored and the loop in run returns.
    bool stopping = false;
    std::thread thread;

    // The session thread's own state.
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    std::optional<files::TempDir> lm_dir;
    std::shared_ptr<const Pronunciations> pronunciations;
    std::set<std::string> in_dictionary; // the words the recogniser's dictionary has
    // Counts the changes of words. It names the dictionary files and picks one of two search
    // names.
    int lm_generation = 0;
    std::int64_t pos = 0; // next sample on the stream's clock
    double quiet_db = 0;
    bool have_quiet = false;
    std::int64_t last_speech = -1; // end of the last loud frame
    // The stream position at which the next state event is due. At 0, the first frame sends one.
    std::int64_t next_state = 0;
    std::deque<std::vector<std::int16_t>> lead; // the frames before an utterance
    // The stream position of the first frame in `lead`.
    std::int64_t lead_at = 0;
    bool in_utterance = false;
    // Where the utterance begins on the stream's clock, which is the base of every word time.
    std::int64_t utterance_at = 0;
    std::int64_t utterance_frames = 0;
    std::int64_t quiet_run = 0; // frames since the last loud one, in an utterance
    std::int64_t last_partial = 0;
    // The text of the last hypothesis seen, so an unchanged guess is not sent again.
    std::string last_hypothesis;
    // Set once a partial with words has gone out in this utterance.
    bool said_anything = false;
    // Holds samples between pushes until a whole 160-sample frame is collected.
    std::vector<std::int16_t> frame_buffer;

    // Runs after ~VoiceFollow has joined the thread, so no decoding is in progress. The decoder is
    // freed before its config.
    ~Impl() {
        if (ps)
            ps_free(ps);
        if (config)
            cmd_ln_free_r(config);
    }

    // Before each wait, busy is cleared and idle signalled, so drain returns once the queue is
    // empty. On stopping the loop returns and leaves any queued items undecoded.
    void run(std::vector<std::string> first_words) {
        // A failed load has already set stopping and reported the error through fail_loading.
        if (!load(first_words))
            return;
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex);
                busy = false;
                idle.notify_all();
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                item = std::move(queue.front());
                queue.pop_front();
                // Word items hold no samples, so this subtracts nothing for them.
                queued_samples -= std::int64_t(item.samples.size());
                busy = true;
            }
            if (item.words)
                change_words(*item.words);
            else
                decode(item.at, item.samples);
        }
    }

    // The recogniser needs a dictionary file at init, so one is written first with only the common
    // words. change_words adds the page's words and sets the first search.
    bool load(const std::vector<std::string>& words) {
        const fs::path model = options.model;
        const fs::path hmm = model / "en-us";
        pronunciations = Pronunciations::of(model / "cmudict-en-us.dict");
        auto dir = files::TempDir::create("lumivane-voice-");
        if (!pronunciations || !dir) {
            fail_loading("Could not load the speech model from " + model.string() + ".");
            return false;
        }
        lm_dir.emplace(std::move(*dir));
        for (std::string_view w : kCommonWords)
            in_dictionary.insert(std::string(w));
        const fs::path dict = write_dictionary();
        // The recogniser's own log goes nowhere. Its silence removal is off: pauses are
        // found here, and its frames must count from the utterance's start.
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                             "-logfn", "/dev/null", "-remove_silence", "no", "-fwdflat", "no",
                             "-bestpath", "no", static_cast<char*>(nullptr));
        if (config)
            ps = ps_init(config);
        if (!ps) {
            fail_loading("Could not load the speech model from " + model.string() + ".");
            return false;
        }
        if (!change_words(words)) {
            fail_loading("The speech recogniser could not take the words of this page.");
            return false;
        }
        return true;
    }

    // The dictionary file of the words in `in_dictionary` that have a pronunciation.
    fs::path write_dictionary() {
        std::string text;
        for (const auto& w : in_dictionary)
            if (auto lines = pronunciations->find(w))
                for (const auto& line : *lines)
                    text += line + "\n";
        // The name carries the current generation, so a rewrite after a page change goes to a new
        // file. An empty path means the write failed.
        const fs::path file = lm_dir->path() / ("words" + std::to_string(lm_generation) + ".dict");
        if (!files::write_atomic(file, text))
            return {};
        return file;
    }

    // The error event is sent before the lock is taken. Clearing busy and signalling idle lets
    // drain return instead of waiting for work that will never run.
    void fail_loading(const std::string& why) {
        std::cerr << "[lumivane] voice follow: " << why << std::endl;
        emit(kVoiceStateEvent, json{{"listening", false}, {"error", why}});
        std::unique_lock lock(mutex);
        queue.clear();
        queued_samples = 0;
        stopping = true;
        busy = false;
        idle.notify_all();
    }

    // An utterance in progress is ended first, so its words are judged under the old page. It is
    // reopened at pos afterwards. Page words without a pronunciation are left out of the model,
    // since the recogniser could not say them.
    bool change_words(const std::vector<std::string>& words) {
        const bool was_speaking = in_utterance;
        if (in_utterance)
            end_utterance();
        std::vector<std::string> known;
        known.reserve(words.size());
        std::size_t unknown = 0;
        bool added = false;
        for (const auto& w : voice_words(words)) {
            if (!pronunciations->find(w)) {
                ++unknown;
                continue;
            }
            known.push_back(w);
            // `added` is true only when a word is new to the dictionary, which is the only case
            // that needs a reload.
            added |= in_dictionary.insert(w).second;
        }
        if (unknown > 0)
            std::cerr << "[lumivane] voice follow: " << unknown
                      << " words of the page are not in the recogniser's dictionary" << std::endl;
        // The dictionary only grows, so the search of the page before stays valid.
        if (added) {
            const fs::path dict = write_dictionary();
            if (dict.empty() || ps_load_dict(ps, dict.c_str(), nullptr, nullptr) < 0)
                return false;
        }
        // The first change uses "script1", the next "script0", and so on. Only two names and two
        // model files are ever used, each overwritten in turn.
        const std::string name = "script" + std::to_string(++lm_generation % 2);
        const fs::path file = lm_dir->path() / (name + ".lm");
        if (!files::write_atomic(file, script_language_model(known)))
            return false;
        if (ps_set_lm_file(ps, name.c_str(), file.c_str()) < 0 ||
            ps_set_search(ps, name.c_str()) < 0)
            return false;
        // The reopened utterance starts with no lead frames.
        if (was_speaking)
            begin_utterance(pos);
        return true;
    }

    // Starting a new stream makes the segment frames read in heard_words count from `at`. Setting
    // last_partial to `at` holds the first partial back for 100 ms of audio.
    void begin_utterance(std::int64_t at) {
        ps_start_stream(ps);
        ps_start_utt(ps);
        in_utterance = true;
        utterance_at = at;
        utterance_frames = 0;
        quiet_run = 0;
        last_partial = at;
        last_hypothesis.clear();
        said_anything = false;
    }

    // With utterance_at = 32000 (2000 ms) and a segment at frames 10 to 49, the word runs from
    // 2100 to 2500 ms. The end adds one frame because ef is the last frame. Segments that
    // text::recognised_word turns into empty text are skipped.
    json heard_words() {
        json out = json::array();
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            std::string word = text::recognised_word(ps_seg_word(seg));
            if (word.empty())
                continue;
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            const double base = double(utterance_at) * 1000.0 / kVoiceRate;
            out.push_back(json{
                {"word", word},
                {"startMs", std::llround(base + sf * 1000.0 / kRecogniserFramesPerSecond)},
                {"endMs", std::llround(base + (ef + 1) * 1000.0 / kRecogniserFramesPerSecond)}});
        }
        return out;
    }

    // audioMs is the end of the audio decoded so far, not the end of the utterance.
    void emit_words(json words, bool final) {
        emit(kVoiceWordsEvent, json{{"words", std::move(words)},
                                    {"final", final},
                                    {"audioMs", std::llround(double(pos) * 1000.0 / kVoiceRate)}});
    }

    // The final list goes out only if a partial was sent or the final has words, so noise that
    // yielded nothing sends no event.
    void end_utterance() {
        ps_end_utt(ps);
        in_utterance = false;
        json words = heard_words();
        if (said_anything || !words.empty())
            emit_words(std::move(words), true);
        lead.clear();
    }

    // Nothing goes out until a guess has words. After that, later lists go out even when empty, so
    // a listener can clear what it showed.
    void partial() {
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        std::string text = hyp ? hyp : "";
        if (text == last_hypothesis)
            return;
        last_hypothesis = text;
        json words = heard_words();
        if (words.empty() && !said_anything)
            return;
        said_anything = true;
        emit_words(std::move(words), false);
    }

    // Silence is counted from the end of the last loud frame, or from the start of the stream if
    // nothing was loud. With pos 48000 and last_speech 40000 it is 500 ms.
    void emit_state() {
        const std::int64_t silence = last_speech < 0 ? pos : pos - last_speech;
        emit(kVoiceStateEvent,
             json{{"listening", true},
                  {"silenceMs", std::llround(double(silence) * 1000.0 / kVoiceRate)}});
    }

    // Dropped audio leaves a gap: with pos 48000 and an item at 96000, the utterance is closed,
    // the partial frame discarded and pos moves to 96000.
    void decode(std::int64_t at, const std::vector<std::int16_t>& samples) {
        if (at != pos) {
            // Audio was dropped: what was being said is cut off there.
            if (in_utterance)
                end_utterance();
            lead.clear();
            frame_buffer.clear();
            pos = at;
        }
        std::size_t i = 0;
        while (i < samples.size()) {
            // Fills the frame to 160 samples. What is left over waits in frame_buffer for the next
            // item.
            std::size_t take =
                std::min(samples.size() - i, std::size_t(kFrame) - frame_buffer.size());
            frame_buffer.insert(frame_buffer.end(), samples.begin() + std::ptrdiff_t(i),
                                samples.begin() + std::ptrdiff_t(i + take));
            i += take;
            if (frame_buffer.size() == std::size_t(kFrame)) {
                frame(frame_buffer);
                frame_buffer.clear();
            }
        }
        // Checked once per pushed item, so a large push can stretch the gap between partials
        // beyond 100 ms.
        if (in_utterance && pos - last_partial >= kPartialEverySamples) {
            last_partial = pos;
            partial();
        }
    }

    void frame(std::vector<std::int16_t>& samples) {
        // pos is advanced before the level test, so last_speech marks the end of the loud frame.
        const std::int64_t at = pos;
        pos += kFrame;
        const double db = frame_db(samples.data(), samples.size());
        // The quiet level follows the quietest sound quickly and louder sound slowly.
        if (!have_quiet || db < quiet_db) {
            quiet_db = db;
            have_quiet = true;
        } else {
            quiet_db += kQuietRiseDb;
        }
        // With a quiet level of -60 the threshold is -48 dB.
        const bool loud = db > std::max(quiet_db + kSpeechOverQuietDb, kSpeechFloorDb);
        if (loud)
            last_speech = pos;

        // Keeps the last 30 frames (300 ms), including this one, and tracks where the first of
        // them starts.
        if (!in_utterance) {
            if (lead.empty())
                lead_at = at;
            lead.push_back(samples);
            if (lead.size() > kLeadFrames) {
                lead.pop_front();
                lead_at += kFrame;
            }
            if (loud) {
                // The utterance starts at the oldest lead frame, and every lead frame is fed to
                // the recogniser, the loud one included.
                begin_utterance(lead_at);
                for (const auto& f : lead)
                    ps_process_raw(ps, f.data(), f.size(), FALSE, FALSE);
                // Lead frames count toward the 1500-frame limit.
                utterance_frames = std::int64_t(lead.size());
                lead.clear();
            }
        } else {
            ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE);
            ++utterance_frames;
            quiet_run = loud ? 0 : quiet_run + 1;
            // 45 quiet frames is a 450 ms pause, and 1500 frames is 15 s.
            if (quiet_run >= kPauseFrames || utterance_frames >= kLongestFrames)
                end_utterance();
        }
        // Checked every frame, so a state event goes out once per 8000 samples of audio.
        if (pos >= next_state) {
            next_state = pos + kStateEverySamples;
            emit_state();
        }
    }
};

VoiceFollow::VoiceFollow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The model files are checked before the thread starts, so a missing package fails here rather
// than on the thread. The thread keeps a raw pointer to Impl, which the destructor joins before
// Impl is freed.
Result<std::unique_ptr<VoiceFollow>> VoiceFollow::start(std::vector<std::string> words, Emit emit,
                                                        Options options) {
    std::error_code ec;
    // The error_code form makes an unreadable path count as missing rather than throw.
    for (const fs::path& part : {options.model / "en-us", options.model / "cmudict-en-us.dict"})
        if (!fs::exists(part, ec))
            return fail("The speech model for following your voice is missing (" + part.string() +
                        "); install the pocketsphinx-en-us package.");
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->emit = std::move(emit);
    impl->busy = true;
    Impl* raw = impl.get();
    impl->thread =
        std::thread([raw, words = std::move(words)]() mutable { raw->run(std::move(words)); });
    return std::unique_ptr<VoiceFollow>(new VoiceFollow(std::move(impl)));
}

// Queued items are not decoded. The thread returns at its next wait, or once loading ends.
VoiceFollow::~VoiceFollow() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

void VoiceFollow::set_words(std::vector<std::string> words) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping)
            return;
        Impl::Item item;
        // Stamped with the audio received so far, so the queue order makes the words apply from
        // the next push.
        item.at = impl_->received;
        item.words = std::move(words);
        impl_->queue.push_back(std::move(item));
    }
    impl_->wake.notify_one();
}

void VoiceFollow::push_audio(std::span<const std::int16_t> samples) {
    if (samples.empty())
        return;
    std::int64_t dropped_now = 0;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping)
            return;
        Impl::Item item;
        item.at = impl_->received;
        item.samples.assign(samples.begin(), samples.end());
        impl_->received += std::int64_t(samples.size());
        impl_->queued_samples += std::int64_t(samples.size());
        impl_->queue.push_back(std::move(item));
        // With the default 3000 ms this is 48000 samples.
        const std::int64_t limit = impl_->options.max_queued_ms * kVoiceRate / 1000;
        // Decoding has fallen behind: the oldest audio goes (never a change of words).
        for (auto it = impl_->queue.begin();
             impl_->queued_samples > limit && it != impl_->queue.end();) {
            // Word changes and the newest item are kept, so the audio just pushed is never
            // dropped. decode sees the gap through the item's `at`.
            if (it->words || std::next(it) == impl_->queue.end()) {
                ++it;
                continue;
            }
            dropped_now += std::int64_t(it->samples.size());
            impl_->queued_samples -= std::int64_t(it->samples.size());
            it = impl_->queue.erase(it);
        }
        impl_->dropped += dropped_now;
    }
    // Logged after the lock is released, so a slow log does not hold up other callers.
    if (dropped_now > 0)
        std::cerr << "[lumivane] voice follow: decoding fell behind; dropped "
                  << dropped_now * 1000 / kVoiceRate << " ms of audio" << std::endl;
    impl_->wake.notify_one();
}

// Returns once the queue is empty and the thread idle, or once the session stops.
void VoiceFollow::drain() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock,
                     [&] { return impl_->stopping || (impl_->queue.empty() && !impl_->busy); });
}

std::int64_t VoiceFollow::dropped_ms() const {
    std::lock_guard lock(impl_->mutex);
    // Whole milliseconds, rounded down.
    return impl_->dropped * 1000 / kVoiceRate;
}

} // namespace lumivane::presenting

namespace lumivane::presenting {

// True until fail_loading or the destructor sets stopping.
bool VoiceFollow::running() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->stopping;
}

} // namespace lumivane::presenting
