// A take folder is trusted for nothing: a symbolic link planted in it (in place of a file
// the studio writes, a file it reads, or its clip folder) is neither written nor read
// through, whatever it points at.
#include "core/files.hpp"
#include "core/process.hpp"
#include "media/tools.hpp"
#include "recording/library.hpp"
#include "studio/narration.hpp"
#include "studio/segments.hpp"
#include "studio/time_warp.hpp"
#include "studio/transcript.hpp"
#include "support/call_command.hpp"
#include "support/fake_speech_service.hpp"
#include "support/fixed_key_store.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

const std::string kKey = "sk-fake-0123456789abcdefgh";

std::string made_with_ffmpeg(const std::vector<std::string>& args, const std::string& ext) {
    auto dir = files::TempDir::create("lumivane-links-");
    fs::path out = dir->path() / ("made." + ext);
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    auto r = process::run(argv);
    EXPECT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
    return files::read(out).value_or("");
}

// A take of `seconds` with a picture and a tone, saved the way the app saves a take.
fs::path saved_take(int seconds) {
    const std::string d = std::to_string(seconds);
    std::string webm = made_with_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=" + d, "-f", "lavfi", "-i",
         "sine=frequency=300:duration=" + d, "-c:v", "libvpx", "-c:a", "libopus", "-shortest"},
        "webm");
    json bytes = json::array();
    for (char c : webm)
        bytes.push_back(static_cast<unsigned char>(c));
    auto saved = test::call_command(
        "save_recording",
        {{"fileName", "lumivane-product-tour-2026-12-13T10-00-00-000Z.webm"}, {"data", bytes}});
    EXPECT_TRUE(saved) << saved.error();
    return saved ? fs::path((*saved)["path"].get<std::string>()) : fs::path();
}

// What the speech service answers for any text: under a second of tone, as MP3.
const std::string& voice_clip() {
    static const std::string clip =
        made_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:duration=0.8", "-ar", "24000",
                          "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k"},
                         "mp3");
    return clip;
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

// Counts the times a file is opened while it is watched.
class OpenWatch {
  public:
    explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN), 0) << file;
    }
    int opens() {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t got; (got = ::read(fd_.get(), buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + got;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                n += (e->mask & IN_OPEN) ? 1 : 0;
                p += sizeof(inotify_event) + e->len;
            }
        return n;
    }

  private:
    UniqueFd fd_;
};

struct Elsewhere {
    std::optional<files::TempDir> dir{files::TempDir::create("lumivane-elsewhere-").value()};
    fs::path path() const { return dir->path(); }
    std::size_t entries() const {
        return std::size_t(std::distance(fs::directory_iterator(path()), fs::directory_iterator()));
    }
};

} // namespace

// rough-audio.mp3 a link to a file elsewhere: the extraction replaces the link with the
// take's audio and the file stays as it was. studio-script.txt a link: its text is not
// handed back as the take's script.
TEST(TakeLinks, PrepareNeitherWritesNorReadsThroughLinks) {
    test::TempHome home;
    Elsewhere elsewhere;
    const fs::path victim = elsewhere.path() / "thesis.doc";
    const fs::path secret = elsewhere.path() / "private.txt";
    ASSERT_TRUE(files::write_atomic(victim, "three years of work"));
    ASSERT_TRUE(files::write_atomic(secret, "the private text"));
    fs::path take = saved_take(3);
    fs::path folder = take.parent_path();
    fs::create_symlink(victim, folder / "rough-audio.mp3");
    fs::create_symlink(secret, folder / "studio-script.txt");

    test::FakeSpeechService fake;
    fake.answer_json(R"({"text":"Hello there."})");
    test::FixedKeyStore keys(kKey);
    ServiceConfig config;
    config.base_url = fake.base_url();
    OpenWatch secret_opens(secret);
    auto r = prepare_recording_narration(keys, config, take, json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->transcript, "Hello there.");
    EXPECT_EQ(files::read(victim), "three years of work");
    EXPECT_EQ(r->polished_script, "");
    EXPECT_EQ(secret_opens.opens(), 0);
    EXPECT_FALSE(fs::is_symlink(folder / "rough-audio.mp3"));
    EXPECT_NEAR(media::media_duration_seconds(folder / "rough-audio.mp3").value_or(0), 3.0, 0.2);
    // Nothing of the extraction is left beside the take.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".rough-audio")) << entry.path();
}

// studio-clips a link to a folder elsewhere: neither the voice nor the final video
// writes a clip there; both stop before asking the speech service for anything.
TEST(TakeLinks, LinkedClipFolderGetsNoClips) {
    struct Case {
        std::string command;
        std::function<Status(const fs::path& take, const ServiceConfig& config)> run;
    };
    const Case cases[] = {
        {"generate_studio_narration",
         [](const fs::path& take, const ServiceConfig& config) -> Status {
             test::FixedKeyStore keys(kKey);
             TRY(generate_studio_narration(keys, config, {}, take, "First.\n\nSecond.", "nova",
                                           std::nullopt, std::nullopt));
             return {};
         }},
        {"regenerate_time_warp_video",
         [](const fs::path& take, const ServiceConfig& config) -> Status {
             test::FixedKeyStore keys(kKey);
             TimeWarpContext context;
             context.keys = &keys;
             context.config = config;
             TRY(regenerate_time_warp_video(
                 {take, json{{"durationMs", 4000}}, "First.\n\nSecond.", "openai:nova"}, context));
             return {};
         }},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        Elsewhere elsewhere;
        fs::path take = saved_take(4);
        ASSERT_TRUE(write_studio_segments(
            take, {segment(1, 0, 2000, "First."), segment(2, 2000, 4000, "Second.")}));
        fs::create_directory_symlink(elsewhere.path(), take.parent_path() / "studio-clips");
        test::FakeSpeechService fake;
        fake.respond([](const test::FakeRequest&) {
            return test::FakeAnswer{200, "OK", "audio/mpeg", voice_clip()};
        });
        ServiceConfig config;
        config.base_url = fake.base_url();
        auto r = c.run(take, config);
        ASSERT_FALSE(r) << c.command;
        EXPECT_EQ(r.error(), "The studio voice clip folder " +
                                 (take.parent_path() / "studio-clips").string() +
                                 " is a symbolic link, which LumiVane does not follow.")
            << c.command;
        EXPECT_EQ(elsewhere.entries(), 0u) << c.command;
        EXPECT_TRUE(fake.requests().empty()) << c.command;
    }
}

// The final video uses the clip Generate Voice kept for a segment; a link planted in its
// place is not read: the segment is voiced anew and the linked file is never opened.
TEST(TakeLinks, TimeWarpVoicesALinkedClipAnew) {
    test::TempHome home;
    Elsewhere elsewhere;
    const fs::path decoy = elsewhere.path() / "decoy.mp3";
    ASSERT_TRUE(files::write_atomic(decoy, voice_clip()));
    fs::path take = saved_take(4);
    ASSERT_TRUE(write_studio_segments(
        take, {segment(1, 0, 2000, "First."), segment(2, 2000, 4000, "Second.")}));
    test::FakeSpeechService fake;
    fake.respond([](const test::FakeRequest&) {
        return test::FakeAnswer{200, "OK", "audio/mpeg", voice_clip()};
    });
    ServiceConfig config;
    config.base_url = fake.base_url();
    test::FixedKeyStore keys(kKey);
    auto voiced = generate_studio_narration(keys, config, {}, take, "First.\n\nSecond.", "coral",
                                            std::nullopt, std::nullopt);
    ASSERT_TRUE(voiced) << voiced.error();
    const std::size_t asked = fake.requests().size();
    ASSERT_EQ(asked, 2u);
    std::size_t linked = 0;
    for (const auto& entry : fs::directory_iterator(take.parent_path() / "studio-clips")) {
        fs::remove(entry.path());
        fs::create_symlink(decoy, entry.path());
        ++linked;
    }
    ASSERT_EQ(linked, 2u);

    OpenWatch decoy_opens(decoy);
    TimeWarpContext context;
    context.keys = &keys;
    context.config = config;
    auto r = regenerate_time_warp_video(
        {take, json{{"durationMs", 4000}}, "First.\n\nSecond.", "openai:coral"}, context);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fake.requests().size(), asked + 2);
    EXPECT_EQ(decoy_opens.opens(), 0);
    EXPECT_EQ(files::read(decoy), voice_clip());
}
