// The studio's voices on this computer (espeak-ng and Festival's HTS voice), run for real:
// the segment's rate, the clip cache keyed by voice, words that look like options, and
// Generate Voice without a narration key.
#include "core/files.hpp"
#include "core/process.hpp"
#include "media/tools.hpp"
#include "platform/linux/espeak_speech.hpp"
#include "recording/library.hpp"
#include "studio/clip_cache.hpp"
#include "studio/local_voice.hpp"
#include "studio/narration.hpp"
#include "studio/segments.hpp"
#include "studio/time_warp.hpp"
#include "support/fixed_key_store.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

using test::FixedKeyStore;

// Nothing listens there: a clip that reached for the service would fail.
ServiceConfig unreachable_service() {
    ServiceConfig config;
    config.base_url = "http://127.0.0.1:9";
    config.connect_timeout = std::chrono::milliseconds(500);
    return config;
}

// Seconds of sound in an audio file, decoded to its end.
double decoded_seconds(const fs::path& file) {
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

// Where the first sound louder than -40 dB starts, in seconds (silencedetect's first
// silence_end, or 0 when the file does not start with silence).
double first_sound(const fs::path& file) {
    auto r = process::run({"ffmpeg", "-nostdin", "-i", file.string(), "-af",
                           "silencedetect=n=-40dB:d=0.02", "-f", "null", "-"});
    EXPECT_TRUE(r && r->success()) << file;
    if (!r)
        return -1;
    static const std::regex start(R"(silence_start: (-?[\d.]+))");
    static const std::regex end(R"(silence_end: ([\d.]+))");
    std::smatch m;
    if (!std::regex_search(r->err, m, start) || std::stod(m[1]) > 0.001)
        return 0;
    if (!std::regex_search(r->err, m, end))
        return -1;
    return std::stod(m[1]);
}

fs::path write_clip(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::path p = folder / name;
    files::write_atomic(p, bytes).value();
    return p;
}

struct VoiceCase {
    LocalVoice voice;
    const char* name;
};
const VoiceCase kVoices[] = {{LocalVoice::Espeak, "espeak-ng"}, {LocalVoice::Festival, "Festival"}};

const std::string kSentence =
    "Here is the meeting plan for the week, with the new report at the end of it.";

} // namespace

// Each voice speaks the same words more slowly at 120 words a minute than at 200, by
// about the ratio of the two rates, near the length the rate asks for, and starts
// speaking at once.
TEST(LocalVoice, HonoursTheSegmentRate) {
    platform::linux_desktop::EspeakSpeech espeak;
    auto dir = files::TempDir::create("lumivane-local-voice-");
    const double words = 16;
    for (const auto& c : kVoices) {
        SCOPED_TRACE(c.name);
        auto slow = synthesize_local_voice_mp3(c.voice, &espeak, kSentence, 120);
        auto fast = synthesize_local_voice_mp3(c.voice, &espeak, kSentence, 200);
        ASSERT_TRUE(slow) << slow.error();
        ASSERT_TRUE(fast) << fast.error();
        fs::path slow_clip = write_clip(dir->path(), std::string(c.name) + "-120.mp3", *slow);
        fs::path fast_clip = write_clip(dir->path(), std::string(c.name) + "-200.mp3", *fast);
        double slow_s = decoded_seconds(slow_clip);
        double fast_s = decoded_seconds(fast_clip);
        EXPECT_GT(slow_s / fast_s, 1.35) << slow_s << " s at 120 wpm, " << fast_s << " s at 200";
        EXPECT_LT(slow_s / fast_s, 2.0) << slow_s << " s at 120 wpm, " << fast_s << " s at 200";
        // 16 words at 120 wpm are 8 s of speech, at 200 wpm 4.8 s.
        EXPECT_NEAR(slow_s, words / 120 * 60, 0.4 * words / 120 * 60);
        EXPECT_NEAR(fast_s, words / 200 * 60, 0.4 * words / 200 * 60);
        // The tool's lead-in silence is cut: a clip placed at a window's start is heard
        // there.
        EXPECT_LT(first_sound(slow_clip), 0.03);
        EXPECT_LT(first_sound(fast_clip), 0.03);
    }
}

// Words that read like the tools' options are spoken, not obeyed.
TEST(LocalVoice, WordsThatLookLikeOptionsAreSpoken) {
    platform::linux_desktop::EspeakSpeech espeak;
    auto dir = files::TempDir::create("lumivane-local-voice-");
    const std::string texts[] = {"-v fr --help hello there, this is spoken",
                                 "--version -o /tmp/elsewhere.wav is spoken too",
                                 "(quit) \"-eval\" spoken words"};
    for (const auto& c : kVoices)
        for (const auto& text : texts) {
            SCOPED_TRACE(std::string(c.name) + ": " + text);
            auto r = synthesize_local_voice_mp3(c.voice, &espeak, text, 160);
            ASSERT_TRUE(r) << r.error();
            double seconds = decoded_seconds(write_clip(dir->path(), "clip.mp3", *r));
            EXPECT_GT(seconds, 1.0);
            EXPECT_FALSE(fs::exists("/tmp/elsewhere.wav"));
        }
}

// The clip cache keys a local clip by voice, words and rate: the same segment in the
// same voice is not voiced again, another voice or another rate is; the instructions
// (which a local voice does not hear) do not matter. No request reaches the service.
TEST(LocalVoice, ClipCacheHitsAndMissesByVoice) {
    test::TempHome home;
    fs::path folder = recording::ensure_recordings_dir().value() / "recording_demo";
    fs::create_directories(folder);
    fs::path take = folder / "rough-video.webm";
    platform::linux_desktop::EspeakSpeech espeak;
    const auto config = unreachable_service();

    SpeechClipRequest base{"Now we open the file.", std::string(kEspeakSelection), "Read calmly.",
                           150};
    struct Step {
        const char* what;
        SpeechClipRequest request;
        bool from_cache;
        int same_as; // the step whose clip it is, or -1 for a new one
    };
    auto with = [&](auto change) {
        SpeechClipRequest r = base;
        change(r);
        return r;
    };
    const std::vector<Step> steps = {
        {"first voicing", base, false, -1},
        {"same segment, same voice", base, true, 0},
        {"other instructions", with([](auto& r) { r.instructions = "Read fast."; }), true, 0},
        {"Festival", with([](auto& r) { r.voice = std::string(kFestivalSelection); }), false, -1},
        {"Festival again", with([](auto& r) { r.voice = std::string(kFestivalSelection); }), true,
         3},
        {"other rate", with([](auto& r) { r.rate = 200; }), false, -1},
        {"other words", with([](auto& r) { r.text = "Last, the new report."; }), false, -1},
        {"espeak-ng again", base, true, 0},
    };
    std::vector<fs::path> paths;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto clip = cached_speech_clip(take, config, "", step.request, &espeak);
        ASSERT_TRUE(clip) << clip.error();
        EXPECT_EQ(clip->from_cache, step.from_cache);
        EXPECT_EQ(clip->path.parent_path(), folder / "studio-clips");
        if (step.same_as >= 0)
            EXPECT_EQ(clip->path, paths[std::size_t(step.same_as)]);
        else
            for (const auto& p : paths)
                EXPECT_NE(clip->path, p);
        paths.push_back(clip->path);
    }
    // Service voices keep their own keys: the same words in "coral" are another clip.
    EXPECT_NE(clip_cache_path(take, config, with([](auto& r) { r.voice = "coral"; })), paths[0]);
}

namespace {

fs::path make_take(double seconds) {
    fs::path folder = recording::ensure_recordings_dir().value() / "recording_demo";
    fs::create_directories(folder);
    fs::path video = folder / "rough-video.webm";
    auto r = process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=64x48:rate=5:duration=" + media::seconds_text(seconds),
                           "-c:v", "libvpx", video.string()});
    EXPECT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
    return video;
}

StudioScriptSegment segment(std::size_t step, std::uint64_t start, std::uint64_t end,
                            std::string text) {
    StudioScriptSegment s;
    s.id = segment_id(step);
    s.step_number = step;
    s.time_window = {start, end};
    s.event = {"timeline", "timeline: beat", "none", std::nullopt};
    s.revised_script = std::move(text);
    return s;
}

std::set<fs::path> clips_in(const fs::path& folder) {
    std::set<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path());
    return out;
}

} // namespace

// Generate Voice with no narration key: the voice on this computer it was given, or,
// for no voice or a service voice, the default local voice (saying why for the latter).
// Generating again in the same voice re-voices nothing; another voice re-voices all.
TEST(LocalVoice, GenerateVoiceWithoutAKey) {
    test::TempHome home;
    fs::path take = make_take(6.0);
    write_studio_segments(take, {segment(1, 0, 3000, "Here is the meeting plan."),
                                 segment(2, 3000, 6000, "Now we open the file.")})
        .value();
    FixedKeyStore no_key(std::nullopt);
    platform::linux_desktop::EspeakSpeech espeak;
    const auto config = unreachable_service();
    const std::string script = "Here is the meeting plan.\n\nNow we open the file.";
    auto generate = [&](std::optional<std::string> voice) {
        return generate_studio_narration(no_key, config, {}, take, script, std::move(voice),
                                         std::nullopt, std::nullopt, &espeak);
    };
    const fs::path clips = take.parent_path() / "studio-clips";

    auto espeak_take = generate(std::string(kEspeakSelection));
    ASSERT_TRUE(espeak_take) << espeak_take.error();
    EXPECT_EQ(fs::path(espeak_take->narration_path).filename(), "studio-narration-espeak.mp3");
    auto after_espeak = clips_in(clips);
    EXPECT_EQ(after_espeak.size(), 2u);
    EXPECT_GT(decoded_seconds(espeak_take->narration_path), 1.5);

    auto again = generate(std::string(kEspeakSelection));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(clips_in(clips), after_espeak) << "the same voice re-voiced a segment";

    auto festival = generate(std::string(kFestivalSelection));
    ASSERT_TRUE(festival) << festival.error();
    EXPECT_EQ(fs::path(festival->narration_path).filename(), "studio-narration-festival.mp3");
    EXPECT_EQ(festival->label, "Festival");
    EXPECT_EQ(clips_in(clips).size(), 4u);
    auto noted = read_studio_segments_if_exists(take);
    ASSERT_EQ(noted.size(), 2u);
    for (const auto& s : noted)
        EXPECT_FALSE(after_espeak.contains(s.tts_audio_cache_path)) << s.tts_audio_cache_path;

    // No voice chosen: the default local voice, Festival here, whose clips are kept.
    auto unchosen = generate(std::nullopt);
    ASSERT_TRUE(unchosen) << unchosen.error();
    EXPECT_EQ(unchosen->voice, "festival");
    EXPECT_EQ(clips_in(clips).size(), 4u);

    // A service voice without a key: the local voice, and the status says so.
    auto service = generate(std::string("openai:nova"));
    ASSERT_TRUE(service) << service.error();
    EXPECT_EQ(service->voice, "festival");
    EXPECT_TRUE(service->message.starts_with("No narration key is saved on this computer. The "
                                             "studio used Festival on this computer instead."))
        << service->message;
}

// Create Video with no narration key: the local voice renders, reusing the clips Generate
// Voice kept for the same voice, with the narration starting on the first frame.
TEST(LocalVoice, CreateVideoWithoutAKeyReusesTheClips) {
    test::TempHome home;
    fs::path take = make_take(6.0);
    write_studio_segments(take, {segment(1, 0, 3000, "Here is the meeting plan."),
                                 segment(2, 3000, 6000, "Now we open the file.")})
        .value();
    FixedKeyStore no_key(std::nullopt);
    platform::linux_desktop::EspeakSpeech espeak;
    const std::string script = "Here is the meeting plan.\n\nNow we open the file.";
    auto voiced = generate_studio_narration(no_key, unreachable_service(), {}, take, script,
                                            std::string(kEspeakSelection), std::nullopt,
                                            std::nullopt, &espeak);
    ASSERT_TRUE(voiced) << voiced.error();
    const fs::path clips = take.parent_path() / "studio-clips";
    auto kept = clips_in(clips);
    ASSERT_EQ(kept.size(), 2u);

    TimeWarpContext context;
    context.keys = &no_key;
    context.speech = &espeak;
    context.config = unreachable_service();
    auto video = regenerate_time_warp_video(
        {take, json::object(), script, std::string(kEspeakSelection)}, context);
    ASSERT_TRUE(video) << video.error();
    EXPECT_EQ(clips_in(clips), kept) << "Create Video voiced a segment again";
    EXPECT_TRUE(
        fs::path(video->narration_path).filename().string().starts_with("studio-narration-espeak"))
        << video->narration_path;
    EXPECT_TRUE(fs::exists(video->output_path));
    EXPECT_LT(first_sound(video->output_path), 1.0 / 30);
    EXPECT_NEAR(decoded_seconds(video->output_path), 6.0, 0.1);
}
