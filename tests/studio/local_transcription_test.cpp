/*
 * Tests the speech-to-text path that runs on this computer. speech_stretches splits 16 kHz samples
 * into padded stretches of sound. LocalRecogniser turns those samples into text with word times
 * and progress. Preparing and revising narration works without a narration key. Two helpers make
 * the test audio: tones builds exact tone bursts over optional alternating noise, and
 * festival_take renders Festival's speech, delayed 1 s, into a webm take in the recordings folder.
 * The tests that write takes hold a test::TempHome for their whole body. The recogniser test
 * reuses one opened recogniser for a full run, a stopped run and silence.
 */
#include "core/files.hpp"
#include "core/process.hpp"
#include "recording/library.hpp"
#include "studio/local_transcription.hpp"
#include "studio/transcript.hpp"
#include "support/call_command.hpp"
#include "support/festival_take.hpp"
#include "support/fixed_key_store.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// Joins the known sentences one per line, each with a trailing newline. The same text is both
// spoken by festival_wav and used as the reference for words_right.
std::string all_sentences() {
    std::string text;
    for (const auto& s : test::kFestivalSentences)
        text += s + "\n";
    return text;
}

// Samples of a 16 kHz signal: silence with a 440 Hz tone at -20 dBFS in each (start, end).
std::vector<std::int16_t> tones(double seconds, std::vector<std::pair<double, double>> bursts,
                                double noise_db = -200) {
    // The sample count is seconds times kLocalSpeechRate, truncated; 3 s at 16 kHz gives 48000
    // samples.
    std::vector<std::int16_t> out(std::size_t(seconds * kLocalSpeechRate));
    // -20 dBFS is a tenth of full scale, a peak of about 3277.
    double amplitude = 32767.0 * std::pow(10.0, -20.0 / 20.0);
    // The default -200 dB gives about 3e-6, which lround turns into 0, so the default background
    // is exact silence. -70 dB gives about 10 and -45 dB about 184.
    double noise = 32767.0 * std::pow(10.0, noise_db / 20.0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = double(i) / kLocalSpeechRate;
        // The noise flips sign on every sample, so it has a steady level and no offset for the
        // tone to ride on.
        double v = (i % 2 ? noise : -noise);
        // Bursts are half-open [a, b), and overlapping bursts add together.
        for (auto [a, b] : bursts)
            if (t >= a && t < b)
                v += amplitude * std::sin(2 * M_PI * 440 * t);
        out[i] = std::int16_t(std::lround(v));
    }
    return out;
}

// A take (video and Festival's voice speaking the known sentences, starting 1 s in),
// saved into the recordings folder.
fs::path festival_take(double seconds) {
    auto dir = files::TempDir::create("lumivane-festival-");
    fs::path wav = dir->path() / "speech.wav";
    fs::path webm = dir->path() / "take.webm";
    // An empty string means the wav was written. EXPECT rather than ASSERT lets the ffmpeg step
    // below still report its own failure.
    std::string why = test::festival_wav(wav, all_sentences());
    EXPECT_EQ(why, "");
    // adelay=1000 starts the speech at 1 s and apad pads it with silence, so -t cuts both streams
    // to exactly `seconds`. The video is only a 64x48, 5 fps test pattern.
    auto r =
        process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=duration=" + std::to_string(seconds) + ":size=64x48:rate=5", "-i",
                      wav.string(), "-af", "adelay=1000,apad", "-t", std::to_string(seconds),
                      "-c:v", "libvpx", "-c:a", "libopus", webm.string()});
    EXPECT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
    // Each call writes into the same festival-take folder and overwrites rough-video.webm there.
    fs::path folder = recording::ensure_recordings_dir().value() / "festival-take";
    fs::create_directories(folder);
    fs::copy_file(webm, folder / "rough-video.webm", fs::copy_options::overwrite_existing);
    return folder / "rough-video.webm";
}

} // namespace

// The expected values show 0.2 s of padding on each side: a burst from 1.0 to 2.0 s becomes 0.8 to
// 2.2 s. A 0.2 s gap joins two bursts, a 1.0 s gap splits them, and a 50 ms click yields nothing.
// Steady noise at -45 dB and near silence at -70 dB do not move the result.
TEST(SpeechStretches, FollowTheSoundAndItsPauses) {
    struct Case {
        const char* name;
        double seconds;
        std::vector<std::pair<double, double>> bursts;
        double noise_db;
        std::vector<std::pair<double, double>> expected; // seconds, ±0.05
    };
    const Case cases[] = {
        {"silence", 3, {}, -200, {}},
        {"near silence is silence", 3, {}, -70, {}},
        {"one burst, padded", 4, {{1.0, 2.0}}, -200, {{0.8, 2.2}}},
        {"a short pause joins", 4, {{1.0, 1.5}, {1.7, 2.5}}, -200, {{0.8, 2.7}}},
        {"a long pause splits", 5, {{0.5, 1.5}, {2.5, 3.5}}, -200, {{0.3, 1.7}, {2.3, 3.7}}},
        {"over steady noise", 4, {{1.0, 2.0}}, -45, {{0.8, 2.2}}},
        {"a click is no speech", 3, {{1.0, 1.05}}, -200, {}},
    };
    for (const auto& c : cases) {
        auto samples = tones(c.seconds, c.bursts, c.noise_db);
        // Stretches are (start, end) sample indices, turned into seconds by dividing by
        // kLocalSpeechRate.
        auto got = speech_stretches(samples);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(double(got[i].first) / kLocalSpeechRate, c.expected[i].first, 0.05)
                << c.name;
            EXPECT_NEAR(double(got[i].second) / kLocalSpeechRate, c.expected[i].second, 0.05)
                << c.name;
        }
    }
    // A minute of speech without a pause is cut into pieces the recogniser can take.
    auto long_speech = speech_stretches(tones(70, {{1.0, 69.0}}));
    // Padded, the speech runs from 0.8 to 69.2 s, which is 68.4 s. With at most 30 s per piece,
    // that needs at least three pieces.
    ASSERT_GE(long_speech.size(), 3u);
    // Cutting long speech does not move the padded start, 0.8 s, which is sample 12800 at 16 kHz.
    EXPECT_EQ(long_speech.front().first, std::size_t(0.8 * kLocalSpeechRate));
    for (std::size_t i = 0; i < long_speech.size(); ++i) {
        EXPECT_LE(long_speech[i].second - long_speech[i].first, std::size_t(30 * kLocalSpeechRate));
        if (i > 0) {
            // Forced cuts are back to back, so each piece begins exactly where the previous one
            // ended.
            EXPECT_EQ(long_speech[i].first, long_speech[i - 1].second) << "no sound is lost";
        }
    }
}

TEST(LocalRecogniser, FestivalSentencesWithWordTimes) {
    auto dir = files::TempDir::create("lumivane-recogniser-");
    fs::path wav = dir->path() / "speech.wav";
    ASSERT_EQ(test::festival_wav(wav, all_sentences()), "");
    // Two seconds of silence first: the word times are on the audio's clock.
    fs::path delayed = dir->path() / "delayed.wav";
    // This prepends 2 s of silence, so the first word must fall between 2.0 and 2.5 s.
    auto r = process::run({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-af", "adelay=2000",
                           delayed.string()});
    ASSERT_TRUE(r && r->success());
    auto samples = read_speech_samples(delayed);
    ASSERT_TRUE(samples) << samples.error();

    auto recogniser = LocalRecogniser::open();
    ASSERT_TRUE(recogniser) << recogniser.error();
    std::vector<double> seen;
    // The callback receives a fraction of the work done; returning true lets the work go on. The
    // recorded values must never decrease and must end at exactly 1.0.
    auto t = recogniser->transcribe(*samples, [&](double f) {
        seen.push_back(f);
        return true;
    });
    ASSERT_TRUE(t) << t.error();
    EXPECT_GE(test::words_right(all_sentences(), t->text), 0.8) << t->text;
    // One sentence per stretch of speech, as the segment steps cut them.
    EXPECT_EQ(std::count(t->text.begin(), t->text.end(), '.'), 3) << t->text;
    // Each plain word of the text has exactly one timed entry.
    ASSERT_EQ(test::plain_words(t->text).size(), t->words.size());
    EXPECT_GE(t->words.front().start, 2.0);
    EXPECT_LT(t->words.front().start, 2.5);
    for (std::size_t i = 1; i < t->words.size(); ++i)
        EXPECT_GE(t->words[i].start, t->words[i - 1].end - 1e-9) << t->words[i].text;
    double audio_seconds = double(samples->size()) / kLocalSpeechRate;
    // No word may end after the audio does.
    EXPECT_LE(t->words.back().end, audio_seconds);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);

    // Stopping from the progress callback ends the work.
    auto stopped = recogniser->transcribe(*samples, [](double) { return false; });
    // When the callback returns false, transcribe fails with this exact message instead of
    // returning partial text.
    EXPECT_EQ(stopped.error(), "Transcription was stopped.");
    // Silence gives no words.
    auto silent = recogniser->transcribe(tones(3, {}));
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->text, "");
}

TEST(LocalRecogniser, MissingModelNamesThePackage) {
    auto dir = files::TempDir::create("lumivane-no-model-");
    // Opening from an empty folder finds no model, and the error tells the user which package to
    // install.
    auto r = LocalRecogniser::open(dir->path());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("install the pocketsphinx-en-us package"), std::string::npos)
        << r.error();
}

// With no key in the store, prepare transcribes locally and reports "local" as the transcriber. It
// writes rough-transcript.txt and rough-transcript-words.json beside the take.
TEST(LocalTranscript, PrepareWithoutAKeyTranscribesOnThisComputer) {
    test::TempHome home;
    fs::path take = festival_take(14);
    test::FixedKeyStore none(std::nullopt);
    std::vector<unsigned> percents;
    PrepareOptions options;
    // The third argument is a percent, and the last one reported must be 100.
    options.progress = [&](std::string_view, std::string_view, unsigned p) {
        percents.push_back(p);
    };
    // The marker at 4700 ms splits the 14 s timeline into the two windows checked below.
    json metadata = {{"version", 1},
                     {"durationMs", 14000},
                     {"events", {{{"type", "marker"}, {"label", "Second"}, {"atMs", 4700}}}}};
    auto r = prepare_recording_narration(none, ServiceConfig{}, take, metadata, options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->transcriber, "local");
    EXPECT_GE(test::words_right(all_sentences(), r->transcript), 0.8) << r->transcript;
    fs::path folder = take.parent_path();
    EXPECT_EQ(files::read(folder / "rough-transcript.txt").value(), r->transcript);
    auto words = words_from_json(
        jsonio::parse(files::read(folder / "rough-transcript-words.json").value()).value());
    EXPECT_EQ(words.size(), test::plain_words(r->transcript).size());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);

    // Revise without the service: the user's script is cut over the timeline, and the
    // rough words go to the window they were spoken in (by their times).
    auto revised = revise_recording_narration_script(
        none, ServiceConfig{}, take, r->transcript, metadata, std::nullopt,
        "First part of my script.\n\nSecond part of my script.");
    ASSERT_TRUE(revised) << revised.error();
    ASSERT_EQ(revised->studio_segments.size(), 2u);
    EXPECT_EQ(revised->studio_segments[0].revised_script, "First part of my script.");
    EXPECT_EQ(revised->studio_segments[1].revised_script, "Second part of my script.");
    std::string first_rough;
    // Rebuilds the first window's rough text from the words whose midpoint falls before 4.7 s,
    // joined by single spaces. A word spoken from 4.6 to 4.9 s has its midpoint at 4.75 s, so it
    // goes to the second window.
    for (const auto& w : words)
        if ((w.start + w.end) / 2 < 4.7)
            first_rough += (first_rough.empty() ? "" : " ") + w.text;
    EXPECT_EQ(revised->studio_segments[0].rough_transcript, first_rough);
    EXPECT_EQ(files::read(folder / "studio-script.txt").value(), revised->polished_script);

    // Without a script there is nothing to revise into.
    auto empty = revise_recording_narration_script(none, ServiceConfig{}, take, r->transcript,
                                                   metadata, std::nullopt, "  ");
    // A script of only spaces fails without the service. Only the start of the message is checked.
    EXPECT_TRUE(empty.error().starts_with("Without the narration service, your script is the "
                                          "revision"))
        << empty.error();
}

// A take with no audio stream and a take with a silent track both fail with the same message,
// whether the Automatic or the Local transcriber is chosen.
TEST(LocalTranscript, TakesWithoutSoundSayItPlainly) {
    test::TempHome home;
    auto dir = files::TempDir::create("lumivane-soundless-");
    struct Case {
        const char* name;
        std::vector<std::string> media; // ffmpeg arguments between the inputs and the output
    };
    const Case cases[] = {
        {"no audio stream", {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=5"}},
        {"a silent audio track",
         {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=5", "-f", "lavfi", "-i",
          "anullsrc=r=48000:cl=mono", "-t", "2", "-c:a", "libopus"}},
    };
    test::FixedKeyStore none(std::nullopt);
    int n = 0;
    for (const auto& c : cases) {
        fs::path folder =
            recording::ensure_recordings_dir().value() / ("soundless" + std::to_string(n++));
        fs::create_directories(folder);
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
        argv.insert(argv.end(), c.media.begin(), c.media.end());
        // The resulting command is ffmpeg, the quiet and overwrite flags, the case's inputs, the
        // VP8 video codec, then the output file.
        argv.insert(argv.end(), {"-c:v", "libvpx", (folder / "recording.webm").string()});
        auto r = process::run(argv);
        ASSERT_TRUE(r && r->success()) << c.name << (r ? r->error_text() : r.error());
        for (auto who : {Transcriber::Automatic, Transcriber::Local}) {
            PrepareOptions options;
            options.transcriber = who;
            auto p = prepare_recording_narration(none, ServiceConfig{}, folder / "recording.webm",
                                                 json::object(), options);
            EXPECT_EQ(p.error(), "This take has no audio to transcribe.") << c.name;
        }
    }
}
