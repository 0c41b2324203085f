/*
 * Tests narration voiced by a speech service, using a fake service on this computer. The tests
 * cover timed segments and their instructions, the clip cache key and folder, run_side_by_side,
 * and generate_studio_narration end to end: requests, pauses, cache reuse, progress events and
 * failures. They also cover chunked synthesis and preserving a voice file into a guided take.
 * VoiceService answers each input text with an MP3 from spoken_clip, whose exact length lets a
 * test predict the voice file's decoded length. Tests reach the fake either through ServiceAt's
 * environment variable or through ServiceConfig::base_url. Each take lives in a TempHome's
 * recordings folder.
 */
#include "core/files.hpp"
#include "core/process.hpp"
#include "media/tools.hpp"
#include "platform/event_sink.hpp"
#include "recording/library.hpp"
#include "studio/clip_cache.hpp"
#include "studio/library.hpp"
#include "studio/narration.hpp"
#include "studio/side_by_side.hpp"
#include "studio/speech.hpp"
#include "support/call_command.hpp"
#include "support/fake_speech_service.hpp"
#include "support/fixed_key_store.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <set>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

using test::FixedKeyStore;

// Every event, in the order it was sent (from any thread).
class EventLog final : public platform::EventSink {
  public:
    // Keeps the event name and payload under the lock; the third argument is not stored.
    void emit(const std::string& event, const json& payload,
              const std::optional<std::string>&) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload);
    }
    // Returns the payloads of one event name in the order they were sent, under the same lock, so
    // reading is not interleaved with a worker's emit.
    std::vector<json> payloads(const std::string& event) const {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& [e, p] : events_)
            if (e == event)
                out.push_back(p);
        return out;
    }

  private:
    // mutable so that the const payloads() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, json>> events_;
};

// Points the speech service settings at the fake for one test.
class ServiceAt {
  public:
    // The value is written with overwrite set, replacing any value from outside. The destructor
    // removes it, so the setting lasts only while the object lives.
    explicit ServiceAt(const std::string& url) {
        setenv("LUMIVANE_OPENAI_BASE_URL", url.c_str(), 1);
    }
    ~ServiceAt() { unsetenv("LUMIVANE_OPENAI_BASE_URL"); }
};

const std::string kKey = "sk-fake-0123456789abcdefgh";

// Seconds of sound a player hears: the audio decoded to its end (the container's
// duration also counts the encoder's padding).
double probe_seconds(const fs::path& file) {
    // Decoding into the null muxer makes ffmpeg print time=HH:MM:SS.ss progress on stderr, and the
    // last match is the decoded length: time=00:00:12.34 gives 12.34. The result is -1 if the run
    // failed or printed no time.
    auto r = process::run(
        {"ffmpeg", "-nostdin", "-i", file.string(), "-map", "0:a:0", "-f", "null", "-"});
    EXPECT_TRUE(r && r->success()) << file;
    if (!r)
        return -1;
    static const std::regex time(R"(time=(\d+):(\d+):(\d+(?:\.\d+)?))");
    double seconds = -1;
    for (std::sregex_iterator it(r->err.begin(), r->err.end(), time), end; it != end; ++it)
        seconds = std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]);
    return seconds;
}

// An MP3 clip of espeak-ng speaking `text`, cut or padded to exactly `seconds`
// (mono 24 kHz, as the speech service answers).
std::string spoken_clip(const std::string& text, double seconds) {
    auto dir = files::TempDir::create("lumivane-clip-");
    fs::path wav = dir->path() / "clip.wav";
    fs::path mp3 = dir->path() / "clip.mp3";
    // The text goes to espeak-ng as a single argument of its own.
    auto s = process::run({"espeak-ng", "-v", "en-us", "-w", wav.string(), text});
    EXPECT_TRUE(s && s->success());
    // apad extends the speech with silence and atrim cuts it at `seconds`, so the clip is exactly
    // that long whatever espeak-ng produced.
    auto r = process::run({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-af",
                           "apad,atrim=0:" + media::seconds_text(seconds), "-ar", "24000", "-ac",
                           "1", "-c:a", "libmp3lame", "-b:a", "64k", mp3.string()});
    EXPECT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
    // Gives an empty string if the MP3 cannot be read.
    return files::read(mp3).value_or("");
}

// A take folder in the recordings folder with a silent test video of `seconds`.
fs::path make_take(double seconds, const json& metadata = json::object()) {
    // Every call uses the same recording_demo folder and overwrites its video, so a test has one
    // take.
    fs::path folder = recording::ensure_recordings_dir().value() / "recording_demo";
    fs::create_directories(folder);
    fs::path video = folder / "rough-video.webm";
    auto r = process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=64x48:rate=5:duration=" + media::seconds_text(seconds),
                           "-c:v", "libvpx", video.string()});
    EXPECT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
    // timeline.json is written only when the metadata object is not empty.
    if (!metadata.empty())
        files::write_atomic(folder / "timeline.json", jsonio::pretty(metadata)).value();
    return video;
}

// The event type decides the pause after the segment: a plain beat, a marker and a slide each get
// their own pause in the twelve-segment test below.
StudioScriptSegment segment(std::size_t step, std::uint64_t start, std::uint64_t end,
                            std::string text, std::string type = "timeline") {
    StudioScriptSegment s;
    s.id = segment_id(step);
    s.step_number = step;
    s.time_window = {start, end};
    s.event = {type, type + ": beat", "none", std::nullopt};
    s.revised_script = std::move(text);
    return s;
}

// A fake speech service that answers each text with its own clip and counts requests.
struct VoiceService {
    test::FakeSpeechService fake;
    std::map<std::string, std::string> clips; // input text -> MP3 bytes

    VoiceService() {
        // Answers 200 with the clip only for the /v1/audio/speech path, and only when the body's
        // "input" is a key in clips. Everything else gets 404 "unknown text". That includes a body
        // that does not parse, because parse with exceptions off yields a value that is not an
        // object.
        fake.respond([this](const test::FakeRequest& q) {
            auto body = json::parse(q.body, nullptr, false);
            std::string input = body.is_object() ? body.value("input", "") : "";
            auto it = clips.find(input);
            if (q.path != "/v1/audio/speech" || it == clips.end())
                return test::FakeAnswer{404, "Not Found", "text/plain", "unknown text"};
            return test::FakeAnswer{200, "OK", "audio/mpeg", it->second};
        });
    }
    // Parses every recorded body in arrival order. Unlike the responder, this parse throws on a
    // body that is not JSON.
    std::vector<json> bodies() const {
        std::vector<json> out;
        for (const auto& q : fake.requests())
            out.push_back(json::parse(q.body));
        return out;
    }
};

std::string sentence(std::size_t i) {
    static const char* words[] = {"Open",   "the",   "project", "settings", "and",    "choose",
                                  "voice",  "then",  "review",  "timeline", "blocks", "before",
                                  "export", "final", "video",   "with",     "studio", "audio"};
    std::string s = "Step " + std::to_string(i + 1);
    for (std::size_t w = 0; w < 5; ++w)
        s += std::string(" ") + words[(i * 5 + w) % 18];
    return s;
}

} // namespace

// Segment 2's window is empty (start equals end), so it is dropped. Segment 3 has no words but a
// valid window, so it is kept. Its index stays 2, a position in the input list rather than in the
// result. Text is trimmed.
TEST(TimedSegments, KeepValidWindowsWithTheirListPositions) {
    std::vector<StudioScriptSegment> list = {
        segment(1, 0, 2500, "  First.  "),
        segment(2, 2500, 2500, "Empty window."),
        segment(3, 2500, 4000, ""),
    };
    // The three pacing values arrive as target_wpm, pause_after_ms and max_words.
    list[0].pacing = {116, 950, 21};
    auto timed = timed_segments_from_studio_segments(list);
    ASSERT_EQ(timed.size(), 2u);
    EXPECT_EQ(timed[0].text, "First.");
    EXPECT_EQ(timed[0].index, 0u);
    EXPECT_DOUBLE_EQ(timed[0].start, 0.0);
    EXPECT_DOUBLE_EQ(timed[0].end, 2.5);
    EXPECT_EQ(timed[0].target_wpm, 116u);
    EXPECT_EQ(timed[0].pause_after_ms, 950u);
    EXPECT_EQ(timed[0].max_words, 21u);
    EXPECT_EQ(timed[1].text, "");
    EXPECT_EQ(timed[1].index, 2u);
}

TEST(TimedSegments, InstructionsNameThePlaceRateBudgetAndPause) {
    // The fields are text, index 1, a window from 0 to 4 s, 108 wpm, a 1500 ms pause and 9 words.
    // Index 1 is spoken as "segment 2 of 3".
    TimedNarrationSegment s{"Words.", 1, 0, 4, 108, 1500, 9};
    EXPECT_EQ(timed_segment_instructions("Base.", s, 3),
              "Base.\n\nThis is segment 2 of 3. Read at about 108 words per minute. Keep it "
              "under about 9 words when possible. LumiVane will append about 1.5 seconds of "
              "silence after this segment.");
    // A segment's own timing target: its words over its window, whatever the rest of
    // the script says.
    json metadata = {{"durationMs", 60000},
                     {"events", {{{"type", "marker"}, {"label", "Open"}, {"atMs", 2000}}}}};
    // The per-segment instructions are the general ones with the segment's own words and its own 4
    // s window as durationMs, in place of the script's 60000. The events are kept.
    std::string own = studio_segment_tts_instructions("Brisk", s, metadata, "crisp");
    EXPECT_EQ(own, studio_tts_instructions(
                       "Brisk", "Words.",
                       {{"durationMs", 4000},
                        {"events", {{{"type", "marker"}, {"label", "Open"}, {"atMs", 2000}}}}},
                       "crisp"));
    EXPECT_NE(own.find("Rough recording duration: 00:04 (4.0 seconds)."), std::string::npos) << own;
    s.pause_after_ms = 500;
    // The pause is in milliseconds and is shown in seconds with one decimal, so 500 ms becomes
    // "0.5 seconds".
    EXPECT_TRUE(timed_segment_instructions("", s, 3).ends_with("about 0.5 seconds of silence "
                                                               "after this segment."));
}

TEST(ClipCache, KeyFollowsEverythingThatShapesTheRequest) {
    ServiceConfig config;
    SpeechClipRequest base{"Open the settings.", "coral", "Read calmly.", 116};
    std::string key = clip_cache_key(config, base);
    // The key is 64 characters long and is the same on every call for the same request.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(clip_cache_key(config, base), key);

    auto changed = [&](auto change) {
        SpeechClipRequest r = base;
        ServiceConfig c = config;
        change(r, c);
        return clip_cache_key(c, r);
    };
    // Six single changes (text, voice, instructions, rate, no rate, speech model) each give a
    // different key, so the set holds seven.
    std::set<std::string> keys = {
        key,
        changed([](auto& r, auto&) { r.text += " "; }),
        changed([](auto& r, auto&) { r.voice = "ash"; }),
        changed([](auto& r, auto&) { r.instructions = "Read briskly."; }),
        changed([](auto& r, auto&) { r.rate = 138; }),
        changed([](auto& r, auto&) { r.rate.reset(); }),
        changed([](auto&, auto& c) { c.speech_model = "tts-1"; }),
    };
    EXPECT_EQ(keys.size(), 7u);
    // Rates that give the same speed are the same request, and so is the key.
    EXPECT_EQ(changed([](auto& r, auto&) { r.rate = 60; }),
              changed([](auto& r, auto&) { r.rate = 90; }));
    // Text beyond what one request carries changes nothing that is sent.
    SpeechClipRequest long_a = base, long_b = base;
    // These texts differ only after kSpeechInputCharacters, so their keys are equal.
    long_a.text = std::string(kSpeechInputCharacters, 'a') + "x";
    long_b.text = std::string(kSpeechInputCharacters, 'a') + "y";
    EXPECT_EQ(clip_cache_key(config, long_a), clip_cache_key(config, long_b));

    // A take named rough-video.webm keeps its clips in studio-clips inside its own folder. A take
    // with another name, such as demo.webm, gets a sibling folder named after the file's stem.
    EXPECT_EQ(clip_cache_folder("/r/recording_x/rough-video.webm"), "/r/recording_x/studio-clips");
    EXPECT_EQ(clip_cache_folder("/r/demo.webm"), "/r/demo-studio-clips");
}

TEST(SideBySide, BeginsInOrderAndReportsTheLowestFailure) {
    std::vector<std::size_t> begun;
    std::mutex m;
    std::set<std::size_t> done;
    // Forty steps, three at a time. Steps 7 and 9 fail, and the error reported is the one from the
    // lower index, 7.
    auto s = run_side_by_side(
        40, 3, [&](std::size_t i) { begun.push_back(i); },
        [&](std::size_t i) -> Status {
            {
                std::lock_guard lock(m);
                done.insert(i);
            }
            if (i == 9 || i == 7)
                return fail("step " + std::to_string(i));
            return {};
        });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "step 7");
    // Steps begin in strictly increasing order with no gaps.
    for (std::size_t i = 0; i < begun.size(); ++i)
        EXPECT_EQ(begun[i], i);
    EXPECT_LT(begun.size(), 40u); // nothing new starts after a failure
    // Every step that began also ran its work.
    EXPECT_EQ(done.size(), begun.size());

    begun.clear();
    EXPECT_TRUE(run_side_by_side(
        5, 2, [&](std::size_t i) { begun.push_back(i); },
        [](std::size_t) -> Status { return {}; }));
    // With no failure, all five steps begin, in order.
    EXPECT_EQ(begun, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// Twelve segments voiced through the command: one request per segment, the voice file is
// the clips with their pauses in order, the clips are kept and noted in the segments
// file, and a second generation asks the service for nothing.
TEST(GenerateNarration, TwelveSegmentsThenCacheHitsThenOneChange) {
    test::TempHome home;
    VoiceService service;
    // The arguments name no service, so the command takes the fake's URL from the environment that
    // this object sets.
    ServiceAt at(service.fake.base_url());

    fs::path take =
        make_take(36.0, {{"version", 1}, {"durationMs", 36000}, {"events", json::array()}});
    std::vector<StudioScriptSegment> list;
    std::vector<double> lengths;
    for (std::size_t i = 0; i < 12; ++i) {
        // The types cycle through timeline, marker and slide, so each kind of pause occurs several
        // times.
        list.push_back(segment(i + 1, i * 3000, (i + 1) * 3000, sentence(i),
                               i % 3 == 1 ? "marker" : (i % 3 == 2 ? "slide" : "timeline")));
        // The clip lengths run 1.0, 1.1, … 2.1 s and add up to 18.6 s.
        lengths.push_back(1.0 + 0.1 * double(i));
        service.clips[sentence(i)] = spoken_clip(sentence(i), lengths.back());
    }
    write_studio_segments(take, list).value();

    FixedKeyStore keys(kKey);
    EventLog events;
    platform::Services services;
    services.key_store = &keys;
    services.events = &events;
    // The script arrives with a leading space and a trailing newline. The studio-script.txt
    // checked below has neither, so the saved script is trimmed.
    json args = {{"recordingPath", take.string()},
                 {"polishedScript", "  " + studio_segments_script(list) + "\n"},
                 {"voice", "openai:ash"},
                 {"narrationStyle", "calm executive product walkthrough"},
                 {"narrationPacing", "deliberate"}};
    auto first = test::call_command("generate_studio_narration", args, services);
    ASSERT_TRUE(first) << first.error();

    fs::path folder = take.parent_path();
    // The name is built from the voice and the style, lowercased, with spaces turned into dashes.
    fs::path voice_file = folder / "studio-narration-ash-calm-executive-product-walkthrough.mp3";
    EXPECT_EQ(first->dump(),
              json({{"narrationPath", voice_file.string()},
                    {"label", "Ash - Calm Executive Product Walkthrough"},
                    {"voice", "ash"},
                    {"message", "Ash - Calm Executive Product Walkthrough voice file generated."}})
                  .dump());
    EXPECT_EQ(files::read(folder / "studio-script.txt").value(), studio_segments_script(list));

    // One request per segment, each with its own words and place.
    auto bodies = service.bodies();
    ASSERT_EQ(bodies.size(), 12u);
    std::set<std::string> inputs;
    for (const auto& b : bodies) {
        EXPECT_EQ(b["model"], "gpt-4o-mini-tts");
        EXPECT_EQ(b["voice"], "ash");
        EXPECT_EQ(b["response_format"], "mp3");
        std::string input = b["input"];
        inputs.insert(input);
        // substr(5) starts at the step number, and stoi stops at the next space: "Step 12 …" gives
        // 12, which is index 11.
        std::size_t i = std::size_t(std::stoi(input.substr(5))) - 1;
        std::string instructions = b["instructions"];
        // The "deliberate" pacing asks for 116 wpm in every segment.
        EXPECT_NE(instructions.find("\n\nThis is segment " + std::to_string(i + 1) +
                                    " of 12. Read at about 116 words per minute."),
                  std::string::npos)
            << instructions;
    }
    EXPECT_EQ(inputs.size(), 12u);

    // The voice file: every clip followed by its pause (deliberate: 450 ms after a plain
    // beat, 950 ms after a marker, 1250 ms after a slide, 400 ms after the last).
    double expected = 0;
    for (std::size_t i = 0; i < 12; ++i)
        expected += lengths[i] + (i == 11 ? 0.4 : (i % 3 == 1 ? 0.95 : (i % 3 == 2 ? 1.25 : 0.45)));
    // The 0.03 s tolerance allows for MP3 framing.
    EXPECT_NEAR(probe_seconds(voice_file), expected, 0.03);

    // The clips are kept beside the take and noted in the segments file.
    auto stored = read_studio_segments_if_exists(take);
    ASSERT_EQ(stored.size(), 12u);
    std::set<std::string> clip_paths;
    for (const auto& s : stored) {
        ASSERT_FALSE(s.tts_audio_cache_path.empty()) << s.id;
        EXPECT_EQ(fs::path(s.tts_audio_cache_path).parent_path(), folder / "studio-clips");
        // Each kept clip holds exactly the bytes the fake served for that segment's text.
        EXPECT_EQ(files::read(s.tts_audio_cache_path).value(), service.clips[s.revised_script]);
        clip_paths.insert(s.tts_audio_cache_path);
    }
    EXPECT_EQ(clip_paths.size(), 12u);
    // Apart from the clip notes the segments file is as it was.
    for (std::size_t i = 0; i < 12; ++i) {
        // A copy with its clip note cleared must equal the original segment, so voicing changed
        // nothing else.
        auto s = stored[i];
        s.tts_audio_cache_path.clear();
        EXPECT_EQ(s, list[i]);
    }

    // Progress names each segment as it is voiced, in order.
    std::vector<std::string> voicing;
    // Each progress event names the take. Only the "Creating voice" phase carries one message per
    // segment.
    for (const auto& p : events.payloads("lumivane://studio-video-progress")) {
        EXPECT_EQ(p["recordingPath"], take.string());
        if (p["phase"] == "Creating voice")
            voicing.push_back(p["message"]);
    }
    ASSERT_EQ(voicing.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(voicing[i],
                  "Creating studio voice for segment " + std::to_string(i + 1) + " of 12...");
    auto all = events.payloads("lumivane://studio-video-progress");
    EXPECT_EQ(all.back()["phase"], "Complete");
    EXPECT_EQ(all.back()["progress"], 100);

    // Again with nothing changed: no request, a second numbered voice file, same sound.
    auto second = test::call_command("generate_studio_narration", args, services);
    ASSERT_TRUE(second) << second.error();
    // Still twelve requests, so every clip came from the cache. Because the first voice file
    // already exists, the new one gets the -02 suffix.
    EXPECT_EQ(service.fake.requests().size(), 12u);
    fs::path numbered = folder / "studio-narration-ash-calm-executive-product-walkthrough-02.mp3";
    EXPECT_EQ((*second)["narrationPath"], numbered.string());
    EXPECT_NEAR(probe_seconds(numbered), expected, 0.03);

    // One segment's words changed (and with them the script's length): only that
    // segment is voiced again.
    stored[4].revised_script = "Step 5 is shorter now";
    service.clips[stored[4].revised_script] = spoken_clip(stored[4].revised_script, 2.0);
    write_studio_segments(take, stored).value();
    args["polishedScript"] = studio_segments_script(stored); // as the studio sends it
    auto third = test::call_command("generate_studio_narration", args, services);
    ASSERT_TRUE(third) << third.error();
    auto after = service.bodies();
    // Exactly one new request, for the changed text.
    ASSERT_EQ(after.size(), 13u);
    EXPECT_EQ(after.back()["input"], "Step 5 is shorter now");
    // The old 1.4 s clip is replaced by a 2.0 s one: 28.35 − 1.4 + 2.0 = 28.95 s.
    EXPECT_NEAR(probe_seconds((*third)["narrationPath"].get<std::string>()),
                expected - lengths[4] + 2.0, 0.03);
    auto noted = read_studio_segments_if_exists(take);
    EXPECT_EQ(files::read(noted[4].tts_audio_cache_path).value(),
              service.clips[stored[4].revised_script]);
    // The unchanged neighbour keeps the same clip file.
    EXPECT_EQ(noted[3].tts_audio_cache_path, stored[3].tts_audio_cache_path);
}

TEST(GenerateNarration, OnlyTheSpokenSegmentIsVoicedWithTrainingPauses) {
    test::TempHome home;
    VoiceService service;
    fs::path take = make_take(9.0);
    // Only segment 2 has words. The empty segment and the one with only spaces send no request,
    // yet the count still says "of 3".
    write_studio_segments(take, {segment(1, 0, 3000, ""),
                                 segment(2, 3000, 6000, "Only words here", "slide"),
                                 segment(3, 6000, 9000, "  ")})
        .value();
    service.clips["Only words here"] = spoken_clip("Only words here", 1.2);
    FixedKeyStore keys(kKey);
    ServiceConfig config;
    config.base_url = service.fake.base_url();
    // The arguments after the take are the script, the voice "nova", no style, and the "training"
    // pacing.
    auto r = generate_studio_narration(keys, config, {}, take, "Only words here", "nova",
                                       std::nullopt, "training");
    ASSERT_TRUE(r) << r.error();
    auto bodies = service.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    std::string instructions = bodies[0]["instructions"];
    EXPECT_TRUE(instructions.ends_with(
        "\n\nThis is segment 2 of 3. Read at about 108 words per minute. Keep it under about 6 "
        "words when possible. LumiVane will append about 1.5 seconds of silence after this "
        "segment."))
        << instructions;
    // The speed is 108 / 145, which is 0.744828.
    EXPECT_NEAR(bodies[0]["speed"].get<double>(), 0.744828, 1e-6); // 108 / 145
    // With no style, the file name and the label "Nova" come from the voice alone.
    EXPECT_EQ(r->narration_path, (take.parent_path() / "studio-narration-nova.mp3").string());
    EXPECT_EQ(r->label, "Nova");
    // The voice file is the single 1.2 s clip plus the 1.5 s pause after the slide; the wordless
    // segments add no sound.
    EXPECT_NEAR(probe_seconds(r->narration_path), 1.2 + 1.5, 0.03);
}

// Each pacing profile asks for its own pace and the speed that goes with it: the pace
// limited to 95…190 words per minute, over 145, limited to 0.72…1.16 (worked out by
// hand below; every profile's pace lies inside both limits).
TEST(GenerateNarration, EachPacingSendsItsPaceAndSpeed) {
    struct Case {
        const char* pacing;
        const char* pace_sentence;
        double speed;
    };
    // For "deliberate", 116 / 145 is exactly 0.8.
    const Case cases[] = {
        {"crisp", "Read at about 138 words per minute.", 0.951724},    // 138 / 145
        {"natural", "Read at about 125 words per minute.", 0.862069},  // 125 / 145
        {"training", "Read at about 108 words per minute.", 0.744828}, // 108 / 145
        {"deliberate", "Read at about 116 words per minute.", 0.8},    // 116 / 145
    };
    test::TempHome home;
    VoiceService service;
    fs::path take = make_take(3.0);
    write_studio_segments(take, {segment(1, 0, 3000, "Paced words")}).value();
    service.clips["Paced words"] = spoken_clip("Paced words", 0.5);
    FixedKeyStore keys(kKey);
    ServiceConfig config;
    config.base_url = service.fake.base_url();
    for (const auto& c : cases) {
        // The count is taken before each profile. Each profile's rate differs, so each one misses
        // the cache and sends exactly one new request.
        auto before = service.bodies().size();
        auto r = generate_studio_narration(keys, config, {}, take, "Paced words", "nova",
                                           std::nullopt, c.pacing);
        ASSERT_TRUE(r) << c.pacing << ": " << r.error();
        auto bodies = service.bodies();
        ASSERT_EQ(bodies.size(), before + 1) << c.pacing;
        std::string instructions = bodies.back()["instructions"];
        EXPECT_NE(instructions.find(c.pace_sentence), std::string::npos)
            << c.pacing << ": " << instructions;
        EXPECT_NEAR(bodies.back()["speed"].get<double>(), c.speed, 1e-6) << c.pacing;
    }
}

TEST(GenerateNarration, FailuresAreWordedAndLeaveNoVoiceFile) {
    test::TempHome home;
    VoiceService service;
    fs::path take = make_take(6.0);
    write_studio_segments(take, {segment(1, 0, 3000, "First words"),
                                 segment(2, 3000, 6000, "Unknown to the service")})
        .value();
    service.clips["First words"] = spoken_clip("First words", 1.0);
    ServiceConfig config;
    config.base_url = service.fake.base_url();
    FixedKeyStore keys(kKey);

    // A script of only whitespace is refused before any request is made.
    auto blank = generate_studio_narration(keys, config, {}, take, " \n ", std::nullopt,
                                           std::nullopt, std::nullopt);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Review or enter a narration script before generating studio voice.");

    // A take outside the recordings folder is refused; the wording of that error is not checked.
    auto outside = generate_studio_narration(keys, config, {}, home.path() / "elsewhere.webm",
                                             "Words", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(outside);

    auto refused = generate_studio_narration(keys, config, {}, take, "Words", std::nullopt,
                                             std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    // The first segment is voiced, and the 404 for the second becomes an error naming the status,
    // the reason and the body.
    EXPECT_EQ(refused.error(), "Speech service returned HTTP 404 Not Found: unknown text");
    // The script is saved even though voicing fails.
    EXPECT_EQ(files::read(take.parent_path() / "studio-script.txt").value(), "Words");
    // No voice file, claimed or half written, is left; the first segment's clip is kept.
    for (const auto& e : fs::directory_iterator(take.parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("studio-narration")) << e.path();
    // The studio-clips folder exists because the first segment's clip was stored before the
    // failure.
    EXPECT_EQ(fs::exists(take.parent_path() / "studio-clips"), true);
}

TEST(GenerateNarration, ChunkedSynthesisJoinsTheParts) {
    test::TempHome home;
    VoiceService service;
    fs::path take = make_take(2.0);
    // Two 2000-character paragraphs separated by a blank line. Each is sent as its own request and
    // answered with its own clip.
    std::string para_a(2000, 'a'), para_b(2000, 'b');
    service.clips[para_a] = spoken_clip("first part", 1.0);
    service.clips[para_b] = spoken_clip("second part", 1.5);
    NarrationVoicing voicing{take, {}, kKey, "coral", "Read.", {}};
    voicing.config.base_url = service.fake.base_url();
    fs::path out = take.parent_path() / "joined.mp3";
    auto s = synthesize_chunked_narration(voicing, para_a + "\n\n" + para_b, 116, out);
    ASSERT_TRUE(s) << s.error();
    auto bodies = service.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["instructions"], "Read.");
    // The chunks are joined with no pause between them: 1.0 + 1.5 = 2.5 s.
    EXPECT_NEAR(probe_seconds(out), 2.5, 0.03);

    // One chunk is the clip itself.
    fs::path single = take.parent_path() / "single.mp3";
    ASSERT_TRUE(synthesize_chunked_narration(voicing, para_a, 116, single));
    // A single chunk writes the served bytes unchanged. The request count stays at two, so this
    // text was not requested again.
    EXPECT_EQ(files::read(single).value(), service.clips[para_a]);
    EXPECT_EQ(service.fake.requests().size(), 2u);
}

TEST(PreserveGuidedNarration, CopiesUnderAFreeName) {
    test::TempHome home;
    fs::path source_take = make_take(2.0);
    // The guided take is a sibling folder in the recordings folder holding a copy of the video.
    fs::path guided = source_take.parent_path().parent_path() / "recording_guided";
    fs::create_directories(guided);
    fs::copy_file(source_take, guided / "rough-video.webm");
    fs::path voice = source_take.parent_path() / "studio-narration-coral-calm.mp3";
    files::write_atomic(voice, "mp3 bytes").value();
    files::write_atomic(source_take.parent_path() / "voice.mp3", "other bytes").value();

    struct Case {
        fs::path from;
        std::string name, label, voice;
    };
    // The first copy keeps its name and the second copy of the same file gets -02. A file that is
    // not named studio-narration-… is named from "guided-take", with the label "Guided - Take" and
    // the voice "guided".
    const Case cases[] = {
        {voice, "studio-narration-coral-calm.mp3", "Coral - Calm", "coral"},
        {voice, "studio-narration-coral-calm-02.mp3", "Coral - Calm", "coral"},
        {source_take.parent_path() / "voice.mp3", "studio-narration-guided-take.mp3",
         "Guided - Take", "guided"},
    };
    for (const auto& c : cases) {
        auto r = preserve_guided_studio_narration(guided / "rough-video.webm", c.from);
        ASSERT_TRUE(r) << r.error();
        // The result path is compared with the canonical guided folder.
        EXPECT_EQ(r->narration_path, (fs::canonical(guided) / c.name).string());
        EXPECT_EQ(r->label, c.label);
        EXPECT_EQ(r->voice, c.voice);
        EXPECT_EQ(r->message, c.label + " voice file preserved for this guided take.");
        EXPECT_EQ(files::read(r->narration_path).value(), files::read(c.from).value());
    }
    auto outside = home.path() / "loose.mp3";
    files::write_atomic(outside, "x").value();
    // A source file outside the recordings folder is refused with this message.
    auto refused = preserve_guided_studio_narration(guided / "rough-video.webm", outside);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Selected studio media file is outside the LumiVane recordings folder.");
}
