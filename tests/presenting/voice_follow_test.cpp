/*
 * Tests VoiceFollow, the session that takes 16 kHz mono PCM and emits word and state events while
 * a presenter reads a script. Real speech comes from Festival's HTS voice, which also reports each
 * word's start and end, and ffmpeg turns the wav into raw samples. feed pushes the audio in 100 ms
 * pieces and drains after each one, and Events records what the session emits. The heard words are
 * lined up with the spoken ones by longest common subsequence, and their times must agree within
 * 300 ms. Further tests cover silence reporting, model errors, dropping of queued audio, word
 * spelling, byte decoding, the script's ARPA language model and the command-table path a page
 * uses.
 */
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "main/commands.hpp"
#include "platform/event_sink.hpp"
#include "presenting/voice_follow.hpp"
#include "support/call_command.hpp"
#include "support/festival_take.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

using namespace lumivane;
using namespace lumivane::presenting;

namespace {

// Two pages of a script, as a presenter reads them.
const std::string kPageOne = "Welcome to the quarterly review of the northern region. "
                             "Our sales grew by a third since the spring, and the new stores "
                             "opened on time.";
const std::string kPageTwo = "Next we look at the budget for the coming year. "
                             "The team wants two more engineers and a bigger test lab.";

// Times are in seconds as Festival prints them. Heard holds milliseconds, so comparisons multiply
// these by 1000.
struct SpokenWord {
    std::string word;
    double start = 0; // seconds into the audio
    double end = 0;
};

// samples and words share one clock, so any shift of the audio (see after_silence) must move the
// word times with it.
struct Speech {
    std::vector<std::int16_t> samples; // 16 kHz mono
    std::vector<SpokenWord> words;
};

// Makes a Scheme string literal by escaping quotes and backslashes, so neither the script text nor
// the wav path can end the literal early. For example, say "hi" becomes "say \"hi\"".
std::string scheme_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Festival's HTS voice speaking `text`, with the time of every word it speaks.
Speech festival_speech(const std::string& text) {
    Speech speech;
    auto dir = files::TempDir::create("lumivane-voice-test-");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. On failure an empty Speech is returned, and callers check samples.empty().
    EXPECT_TRUE(dir.has_value());
    if (!dir)
        return speech;
    const fs::path wav = dir->path() / "speech.wav";
    const fs::path script = dir->path() / "speak.scm";
    std::ostringstream scm;
    // The script picks the voice, synthesises, resamples to 16 kHz and saves a RIFF wav. It then
    // prints one "name start end" line per Word item to stdout, which the loop below parses.
    scm << "(voice_cmu_us_slt_arctic_hts)\n"
        << "(set! utt (Utterance Text " << scheme_string(text) << "))\n"
        << "(utt.synth utt)\n(utt.wave.resample utt 16000)\n"
        << "(utt.save.wave utt " << scheme_string(wav.string()) << " 'riff)\n"
        << "(mapcar (lambda (w) (format t \"%s %f %f\\n\" (item.name w) "
           "(item.feat w \"word_start\") (item.feat w \"word_end\"))) "
           "(utt.relation.items utt 'Word))\n";
    EXPECT_TRUE(files::write_atomic(script, scm.str()));
    auto r = process::run({"festival", "-b", script.string()});
    EXPECT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
    if (!r || !r->success())
        return speech;
    std::istringstream lines(r->out);
    // Reading stops at the first line that does not parse as a word and two numbers. plain_words
    // normalises the spelling, a word that normalises to nothing is dropped, and only the first
    // plain word is kept.
    for (SpokenWord w; lines >> w.word >> w.start >> w.end;) {
        auto plain = test::plain_words(w.word);
        if (!plain.empty())
            speech.words.push_back({plain.front(), w.start, w.end});
    }
    // ffmpeg writes raw signed 16-bit little-endian mono at 16 kHz to stdout, the layout
    // samples_from_bytes reads.
    auto pcm = process::run({"ffmpeg", "-v", "error", "-i", wav.string(), "-ac", "1", "-ar",
                             "16000", "-f", "s16le", "-"});
    EXPECT_TRUE(pcm && pcm->success());
    if (pcm && pcm->success())
        speech.samples = samples_from_bytes(pcm->out);
    return speech;
}

// `seconds` of silence, or of white noise at `db` dBFS.
std::vector<std::int16_t> quiet(double seconds, double db = -200) {
    // The sample count is truncated to whole samples. The fixed seed makes the noise identical in
    // every run.
    std::vector<std::int16_t> out(std::size_t(seconds * kVoiceRate));
    std::mt19937 random(7);
    // The standard deviation is the dBFS level as an amplitude: -60 dB gives 32768 * 10^-3, about
    // 33. The default -200 dB gives about 3e-6, which rounds to 0, i.e. exact silence.
    std::normal_distribution<double> noise(0.0, 32768.0 * std::pow(10.0, db / 20.0));
    for (auto& s : out)
        s = std::int16_t(std::clamp(std::lround(noise(random)), -32768L, 32767L));
    return out;
}

// Speech placed after `lead` seconds of silence, the word times moved with it.
Speech after_silence(Speech speech, double lead) {
    auto samples = quiet(lead);
    samples.insert(samples.end(), speech.samples.begin(), speech.samples.end());
    speech.samples = std::move(samples);
    for (auto& w : speech.words) {
        w.start += lead;
        w.end += lead;
    }
    return speech;
}

// Times are in milliseconds on the session's stream clock, as sent in startMs and endMs.
struct Heard {
    std::string word;
    std::int64_t start = 0, end = 0;
};

// What a session sends out, kept for the test to read.
struct Events {
    // The mutex guards all, so emits can arrive while a reader copies it. emit captures this, so
    // an Events must outlive the session it is given to.
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> all;

    VoiceFollow::Emit emit() {
        return [this](std::string_view event, const json& payload) {
            std::lock_guard lock(mutex);
            all.emplace_back(std::string(event), payload);
        };
    }
    // Returns copies of the payloads of one event name, in the order they were emitted.
    std::vector<json> named(std::string_view event) {
        std::lock_guard lock(mutex);
        std::vector<json> out;
        for (const auto& [name, payload] : all)
            if (name == event)
                out.push_back(payload);
        return out;
    }
    // The words of every finished utterance, in order.
    std::vector<Heard> final_words() {
        // Only events marked final count. Partial guesses, which may later be revised, are
        // skipped.
        std::vector<Heard> out;
        for (const auto& e : named(kVoiceWordsEvent))
            if (e.at("final").get<bool>())
                for (const auto& w : e.at("words"))
                    out.push_back({w.at("word").get<std::string>(),
                                   w.at("startMs").get<std::int64_t>(),
                                   w.at("endMs").get<std::int64_t>()});
        return out;
    }
};

// Feeds the audio in pieces of 100 ms, as the page sends them, and waits for the decoding.
void feed(VoiceFollow& session, std::span<const std::int16_t> samples) {
    // kPiece is 1600 samples at 16 kHz. The last piece is whatever is left and may be shorter.
    constexpr std::size_t kPiece = kVoiceRate / 10;
    for (std::size_t at = 0; at < samples.size(); at += kPiece) {
        session.push_audio(samples.subspan(at, std::min(kPiece, samples.size() - at)));
        // Never faster than the decoder here: these tests are about what it hears.
        session.drain();
    }
}

std::vector<std::string> words_of(const std::string& text) {
    return test::plain_words(text);
}

// Pairs of (spoken, heard) indexes of the longest common word sequence.
std::vector<std::pair<std::size_t, std::size_t>> matched(const std::vector<SpokenWord>& spoken,
                                                         const std::vector<Heard>& heard) {
    // lcs[i][j] is the common-sequence length of spoken[i..] and heard[j..], filled from the ends.
    // The walk then pairs equal words, otherwise skips the side that keeps the longer remainder,
    // preferring to skip a spoken word on ties. For example, spoken "a b c" against heard "a c"
    // gives (0,0) and then (2,1).
    const std::size_t n = spoken.size(), m = heard.size();
    std::vector<std::vector<std::size_t>> lcs(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] = spoken[i].word == heard[j].word ? lcs[i + 1][j + 1] + 1
                                                        : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (spoken[i].word == heard[j].word) {
            pairs.emplace_back(i++, j++);
        } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

// Both pages' words are given to one session, so the first test's vocabulary also holds page two.
std::vector<std::string> both_pages() {
    auto words = words_of(kPageOne);
    auto two = words_of(kPageTwo);
    words.insert(words.end(), two.begin(), two.end());
    return words;
}

class VoiceFollowSession : public ::testing::Test {
  protected:
    // Runs once for the suite, so both tests share one synthesis of each page. Page one gets 1.5 s
    // of leading silence, which shifts its word times by 1.5 s.
    static void SetUpTestSuite() {
        page_one = new Speech(after_silence(festival_speech(kPageOne), 1.5));
        page_two = new Speech(festival_speech(kPageTwo));
    }
    static void TearDownTestSuite() {
        delete page_one;
        delete page_two;
    }
    static Speech* page_one;
    static Speech* page_two;
};
Speech* VoiceFollowSession::page_one = nullptr;
Speech* VoiceFollowSession::page_two = nullptr;

TEST_F(VoiceFollowSession, HearsTheReadWordsInOrderAtTheirTimes) {
    // Empty samples mean Festival or ffmpeg failed during suite setup.
    ASSERT_FALSE(page_one->samples.empty());
    Events events;
    auto session = VoiceFollow::start(both_pages(), events.emit());
    ASSERT_TRUE(session) << session.error();
    // The trailing second of silence gives the session a pause after the last word before the
    // events are read.
    feed(**session, page_one->samples);
    feed(**session, quiet(1.0));

    auto heard = events.final_words();
    auto pairs = matched(page_one->words, heard);
    // At least 80% of the spoken words must be heard in order. Each matched word must start and
    // end within 300 ms of Festival's time.
    EXPECT_GE(double(pairs.size()), 0.8 * double(page_one->words.size()))
        << "heard " << heard.size() << " words, " << pairs.size() << " of them in the script";
    for (auto [s, h] : pairs) {
        const auto& spoken = page_one->words[s];
        EXPECT_NEAR(double(heard[h].start), spoken.start * 1000, 300) << spoken.word;
        EXPECT_NEAR(double(heard[h].end), spoken.end * 1000, 300) << spoken.word;
    }

    // The guesses stream out while the sentence is still being spoken, and none claims
    // audio the session has not had yet.
    auto words_events = events.named(kVoiceWordsEvent);
    // A partial guess counts as early when it carries words and its audioMs is more than a second
    // before the last word ends. No word in any event may end after the audioMs of that event.
    const double speech_end = page_one->words.back().end * 1000;
    bool early = false;
    for (const auto& e : words_events) {
        if (!e.at("final").get<bool>() && !e.at("words").empty() &&
            e.at("audioMs").get<double>() < speech_end - 1000)
            early = true;
        for (const auto& w : e.at("words"))
            EXPECT_LE(w.at("endMs").get<double>(), e.at("audioMs").get<double>());
    }
    EXPECT_TRUE(early) << "no partial guess came before the end of the speech";
}

TEST_F(VoiceFollowSession, ANewPageChangesWhatIsHeardWithoutLosingTheClock) {
    ASSERT_FALSE(page_two->samples.empty());
    const auto one = words_of(kPageOne);
    const auto two = words_of(kPageTwo);
    // offset is page one's full audio length in seconds, 1.5 s lead included, which is where page
    // two starts on the session's clock. Page two's word times are moved by it because the clock
    // keeps running across the page turn.
    const double offset = double(page_one->samples.size()) / kVoiceRate;
    std::vector<SpokenWord> spoken_two = page_two->words;
    for (auto& w : spoken_two) {
        w.start += offset;
        w.end += offset;
    }
    // The script's words only on page two (the common words are heard either way).
    std::vector<std::string> only_two;
    for (const auto& w : two)
        if (std::find(one.begin(), one.end(), w) == one.end())
            only_two.push_back(w);
    // Words shared by both pages would be heard either way, so only page-two-only words can show
    // whether set_words took effect. At least eight are needed for the shares to mean anything.
    ASSERT_GE(only_two.size(), 8u);

    // With the page turned, at least 70% of the page-two-only words must be heard. With the old
    // word list kept, at most 30% may be, since those words are not in the list the session was
    // started with.
    struct Case {
        const char* name;
        bool turn_page;
        double at_least; // of page two's own words heard
        double at_most;
    };
    for (const Case& c :
         {Case{"page turned", true, 0.7, 1.0}, Case{"page kept", false, 0.0, 0.3}}) {
        SCOPED_TRACE(c.name);
        Events events;
        auto session = VoiceFollow::start(one, events.emit());
        ASSERT_TRUE(session) << session.error();
        feed(**session, page_one->samples);
        if (c.turn_page)
            (*session)->set_words(two);
        feed(**session, page_two->samples);
        feed(**session, quiet(1.0));

        auto heard = events.final_words();
        std::vector<Heard> after;
        // A heard word counts as page two if it starts no earlier than 300 ms before page two's
        // audio begins.
        for (const auto& h : heard)
            if (double(h.start) >= offset * 1000 - 300)
                after.push_back(h);
        std::size_t got = 0;
        // Each page-two-only word counts once if any later heard word matches it, however often it
        // was heard.
        for (const auto& w : only_two)
            got += std::any_of(after.begin(), after.end(),
                               [&](const Heard& h) { return h.word == w; });
        const double share = double(got) / double(only_two.size());
        EXPECT_GE(share, c.at_least);
        EXPECT_LE(share, c.at_most);
        if (c.turn_page) {
            auto pairs = matched(spoken_two, after);
            // After the turn, the in-order matches must cover at least as many words as page two
            // has of its own, each starting within 300 ms of its shifted time.
            EXPECT_GE(pairs.size(), only_two.size());
            for (auto [s, h] : pairs)
                EXPECT_NEAR(double(after[h].start), spoken_two[s].start * 1000, 300)
                    << spoken_two[s].word;
        }
    }
}

TEST(VoiceFollowSilence, SilenceGrowsAndNoWordsComeBack) {
    struct Case {
        const char* name;
        double db;
    };
    // At every noise level, 6 s of audio must bring no words and at least ten state events. Each
    // of those must be listening, with silenceMs strictly rising and reaching at least 5000.
    for (const Case& c :
         {Case{"digital silence", -200}, Case{"a quiet room", -60}, Case{"a noisy room", -40}}) {
        SCOPED_TRACE(c.name);
        Events events;
        auto session = VoiceFollow::start(words_of(kPageOne), events.emit());
        ASSERT_TRUE(session) << session.error();
        feed(**session, quiet(6.0, c.db));
        EXPECT_TRUE(events.named(kVoiceWordsEvent).empty());
        auto states = events.named(kVoiceStateEvent);
        ASSERT_GE(states.size(), 10u);
        double previous = -1;
        for (const auto& s : states) {
            EXPECT_TRUE(s.at("listening").get<bool>());
            double silence = s.at("silenceMs").get<double>();
            EXPECT_GT(silence, previous);
            previous = silence;
        }
        EXPECT_GE(previous, 5000);
    }
}

TEST(VoiceFollowSilence, SpeechResetsTheSilence) {
    // The peak silence before the speech must reach 3500 ms out of the 4 s. The last state, one
    // second after the speech, must be under 1500 ms, showing that the speech reset the count.
    Speech speech = festival_speech("Good morning everyone.");
    ASSERT_FALSE(speech.samples.empty());
    Events events;
    auto session = VoiceFollow::start(words_of("Good morning everyone."), events.emit());
    ASSERT_TRUE(session) << session.error();
    feed(**session, quiet(4.0));
    feed(**session, speech.samples);
    feed(**session, quiet(1.0));
    auto states = events.named(kVoiceStateEvent);
    auto longest = std::max_element(states.begin(), states.end(), [](const json& a, const json& b) {
        return a.at("silenceMs").get<double>() < b.at("silenceMs").get<double>();
    });
    ASSERT_NE(longest, states.end());
    EXPECT_GE(longest->at("silenceMs").get<double>(), 3500);
    EXPECT_LT(states.back().at("silenceMs").get<double>(), 1500);
}

TEST(VoiceFollowModel, AMissingOrBrokenModelIsSaidPlainly) {
    auto dir = files::TempDir::create("lumivane-voice-model-");
    ASSERT_TRUE(dir);
    // A model folder whose files are there but empty.
    fs::create_directories(dir->path() / "broken" / "en-us");
    ASSERT_TRUE(files::write_atomic(dir->path() / "broken" / "cmudict-en-us.dict", ""));

    Events events;
    // A missing model folder fails at start, and the error names pocketsphinx-en-us.
    auto missing = VoiceFollow::start({"hello"}, events.emit(), {.model = dir->path() / "none"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("pocketsphinx-en-us"), std::string::npos) << missing.error();

    // The folder of empty files passes start. The failure shows only after audio is pushed and
    // drained: the session stops running and sends exactly one state, with listening false and an
    // error that mentions the speech model.
    auto broken = VoiceFollow::start({"hello"}, events.emit(), {.model = dir->path() / "broken"});
    ASSERT_TRUE(broken) << broken.error();
    (*broken)->push_audio(quiet(0.5));
    (*broken)->drain();
    EXPECT_FALSE((*broken)->running());
    auto states = events.named(kVoiceStateEvent);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].at("listening").get<bool>());
    EXPECT_NE(states[0].at("error").get<std::string>().find("speech model"), std::string::npos);
}

TEST(VoiceFollowQueue, FallingBehindDropsTheOldestAudioAndKeepsTheClock) {
    Speech speech = festival_speech(kPageOne);
    ASSERT_FALSE(speech.samples.empty());
    Events events;
    // Queued audio is capped at 500 ms. Everything is pushed without draining in between, so most
    // of the 20 s of noise must be dropped.
    auto session = VoiceFollow::start(words_of(kPageOne), events.emit(), {.max_queued_ms = 500});
    ASSERT_TRUE(session) << session.error();
    // Pushed all at once, far faster than it can be decoded.
    std::vector<std::int16_t> all = quiet(20.0, -60);
    all.insert(all.end(), speech.samples.begin(), speech.samples.end());
    all.insert(all.end(), 16000, 0);
    for (std::size_t at = 0; at < all.size(); at += 1600)
        (*session)->push_audio(
            std::span(all).subspan(at, std::min<std::size_t>(1600, all.size() - at)));
    (*session)->drain();
    EXPECT_GT((*session)->dropped_ms(), 10000);
    // Any audioMs beyond the total pushed audio would mean the clock counts more than was
    // received.
    const double total_ms = double(all.size()) * 1000 / kVoiceRate;
    auto states = events.named(kVoiceStateEvent);
    ASSERT_FALSE(states.empty());
    for (const auto& e : events.named(kVoiceWordsEvent)) {
        EXPECT_LE(e.at("audioMs").get<double>(), total_ms);
        for (const auto& w : e.at("words"))
            EXPECT_GE(w.at("startMs").get<double>(), 20000 - 500); // on the stream's clock
    }
}

TEST(VoiceWords, AreSpelledAsTheRecogniserSpellsThem) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // Words are lower-cased and lose surrounding punctuation and quotes. A curly apostrophe
    // becomes a straight one, and leading or trailing apostrophes go while inner ones stay.
    // Hyphens and em dashes split words, entries of only punctuation or nothing vanish, and digits
    // stay.
    const Case cases[] = {
        {{"Welcome,", "to", "the"}, {"welcome", "to", "the"}},
        {{"\"Quoted\"", "(aside)", "end."}, {"quoted", "aside", "end"}},
        {{"don't", "it\xE2\x80\x99s", "'tis", "dogs'"}, {"don't", "it's", "tis", "dogs"}},
        {{"well-known", "now\xE2\x80\x94then"}, {"well", "known", "now", "then"}},
        {{"\xE2\x80\x94", "...", ""}, {}},
        {{"COVID19"}, {"covid19"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voice_words(c.in), c.out);
}

TEST(VoiceSamples, AreLittleEndianSixteenBit) {
    struct Case {
        std::string bytes;
        std::vector<std::int16_t> samples;
    };
    // Bytes are read as little-endian pairs, so 00 80 gives -32768 and ff 7f gives 32767. A
    // trailing odd byte is ignored: three bytes give the single sample 2.
    const Case cases[] = {
        {std::string("\x01\x00", 2), {1}},
        {std::string("\x00\x01", 2), {256}},
        {std::string("\xff\xff\x00\x80\xff\x7f", 6), {-1, -32768, 32767}},
        {std::string("\x02\x00\x07", 3), {2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(samples_from_bytes(c.bytes), c.samples);
}

// The model built from a page is a proper distribution: after any history, the chances of
// every next word, seen or backed off, add up to one.
TEST(ScriptLanguageModel, EveryHistorySumsToOne) {
    // The page is repeated so that its n-grams occur more than once. Each ARPA line is "log10 p,
    // the n words, optional backoff", and a line without a backoff keeps bo at 0, i.e. a weight of
    // 1.
    auto arpa = script_language_model(words_of(kPageOne + " " + kPageOne));
    std::map<std::vector<std::string>, std::pair<double, double>> grams; // log10 p, backoff
    std::istringstream in(arpa);
    int order = 0;
    for (std::string line; std::getline(in, line);) {
        // A header such as "\2-grams:" sets the order from its second character, here 2.
        if (line.size() > 3 && line[0] == '\\' && line.find("-grams:") != std::string::npos) {
            order = line[1] - '0';
            continue;
        }
        // Skips everything before the first n-gram section, blank lines, and markers such as
        // "\end\".
        if (order == 0 || line.empty() || line[0] == '\\')
            continue;
        std::istringstream f(line);
        double p = 0, bo = 0;
        f >> p;
        std::vector<std::string> key(std::size_t(order));
        for (auto& k : key)
            f >> k;
        f >> bo;
        grams[key] = {p, bo};
    }
    // Every unigram can be a next word except <s>. </s> stays in, since ending is one of the
    // outcomes.
    std::vector<std::string> vocab;
    for (const auto& [k, v] : grams)
        if (k.size() == 1 && k[0] != "<s>")
            vocab.push_back(k[0]);
    ASSERT_GT(vocab.size(), 20u);
    // Standard backoff: a listed n-gram gives its own probability. Otherwise the history's backoff
    // weight, taken as 1 if the history is not listed, multiplies the probability of the key
    // without its first word. The recursion ends at the unigrams, which exist for every vocabulary
    // word.
    std::function<double(std::vector<std::string>)> prob = [&](std::vector<std::string> key) {
        if (auto it = grams.find(key); it != grams.end())
            return std::pow(10.0, it->second.first);
        std::vector<std::string> history(key.begin(), key.end() - 1);
        double backoff = 1;
        if (auto it = grams.find(history); it != grams.end())
            backoff = std::pow(10.0, it->second.second);
        return backoff * prob(std::vector<std::string>(key.begin() + 1, key.end()));
    };
    // Histories are the empty one, <s>, and every listed 1- or 2-gram not ending in </s>, since
    // nothing follows an end. Over each history the next-word probabilities must sum to 1 within
    // 1e-3.
    std::vector<std::vector<std::string>> histories = {{}, {"<s>"}};
    for (const auto& [k, v] : grams)
        if (k.size() < 3 && k.back() != "</s>")
            histories.push_back(k);
    for (const auto& h : histories) {
        double sum = 0;
        for (const auto& w : vocab) {
            auto key = h;
            key.push_back(w);
            sum += prob(key);
        }
        std::string name;
        for (const auto& w : h)
            name += w + " ";
        EXPECT_NEAR(sum, 1.0, 1e-3) << "after: " << name;
    }
}

// A recording sink for the command test: what a window would be sent.
class SentEvents : public platform::EventSink {
  public:
    // Records each event with its window target, or "*" when none is given. The lock lets sent()
    // copy the list while a session thread is still emitting.
    void emit(const std::string& event, const json& payload,
              const std::optional<std::string>& target) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({event, payload, target.value_or("*")});
    }
    struct Sent {
        std::string event;
        json payload;
        std::string target;
    };
    std::vector<Sent> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

  private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

TEST(VoiceFollowCommands, ThePageStartsFeedsAndStopsASession) {
    Speech speech = festival_speech("Good morning everyone, welcome to the review.");
    ASSERT_FALSE(speech.samples.empty());
    SentEvents sink;
    platform::Services services{.events = &sink};
    app::Subsystems subsystems;
    const cmd::Table table = app::build_command_table(subsystems);
    auto call = [&](const std::string& name, const json& args) {
        return test::run_call(
            table, {name, args, cmd::Caller::Bridge, {.window = "prompt", .services = services}});
    };

    // Audio sent before any session exists is refused.
    auto before = call("voice_follow_audio", {{"pcm", ""}});
    EXPECT_FALSE(before);

    // The words go in with their punctuation as written in the script, which the session has to
    // normalise itself.
    auto started =
        call("voice_follow_start",
             {{"words", {"Good", "morning", "everyone,", "welcome", "to", "the", "review."}}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, (json{{"ok", true}}));
    std::vector<std::int16_t> audio = speech.samples;
    // One second of digital silence after the speech lets the session end the utterance.
    audio.insert(audio.end(), kVoiceRate, 0);
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        std::size_t n = std::min<std::size_t>(1600, audio.size() - at);
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i) {
            // Casting to uint16 first makes >> 8 take the high byte as an unsigned value, e.g. -1
            // becomes 0xffff and is sent as ff ff.
            auto s = static_cast<std::uint16_t>(audio[at + i]);
            bytes.push_back(char(s & 0xff));
            bytes.push_back(char(s >> 8));
        }
        auto sent = call("voice_follow_audio", {{"pcm", digest::base64(bytes)}});
        ASSERT_TRUE(sent) << sent.error();
    }
    // Stopping waits for nothing queued; give the session time to hear what it has.
    for (int i = 0; i < 200; ++i) {
        // Polls up to 200 * 50 ms = 10 s for the first final words event before stopping.
        bool finished = false;
        for (const auto& e : sink.sent())
            finished |= e.event == kVoiceWordsEvent && e.payload.at("final").get<bool>();
        if (finished)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(call("voice_follow_stop", json::object()));
    auto sent = sink.sent();
    std::string heard;
    for (const auto& e : sent) {
        // Every event of the session must be sent to the window that started it, "prompt", never
        // broadcast.
        EXPECT_EQ(e.target, "prompt") << e.event;
        if (e.event == kVoiceWordsEvent && e.payload.at("final").get<bool>())
            for (const auto& w : e.payload.at("words"))
                heard += w.at("word").get<std::string>() + " ";
    }
    EXPECT_GE(test::words_right("good morning everyone welcome to the review", heard), 0.8)
        << heard;
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [](const auto& e) { return e.event == kVoiceStateEvent; }));
    // Once stopped, audio is refused and nothing more is sent.
    EXPECT_FALSE(call("voice_follow_audio", {{"pcm", "AAA="}}));
    // Nothing may be emitted after stop, not even by work that was still in flight.
    EXPECT_EQ(sink.sent().size(), sent.size());
}

} // namespace
