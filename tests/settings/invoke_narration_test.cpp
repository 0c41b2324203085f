// The transcript step run the way a user scripts it: `lumivane --invoke
// prepare_recording_narration` against the loopback fake service, with the key in the
// real login keyring.
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/fake_speech_service.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

using namespace lumivane;
namespace fs = std::filesystem;

TEST(InvokeNarration, PrepareWritesRoughAudioAndTranscript) {
    // The with-keyring wrapper sets this variable and provides the keyring; without it the test
    // stops here.
    ASSERT_NE(std::getenv("LUMIVANE_TEST_KEYRING"), nullptr)
        << "run through tests/fixtures/bin/with-keyring (ctest does)";
    test::TempHome home;
    const std::string key = "sk-invoke-0123456789abcdef";
    process::Options store;
    store.stdin_data = key;
    // secret-tool reads the secret from standard input, under the service and account attributes
    // the app reads.
    auto stored = process::run({"secret-tool", "store", "--label=k", "service",
                                "io.lumivane.desktop.openai", "account", "openai-api-key"},
                               store);
    ASSERT_TRUE(stored && stored->success());

    // A take whose sound is espeak-ng speaking.
    auto dir = files::TempDir::create("lumivane-invoke-take-");
    fs::path wav = dir->path() / "speech.wav";
    fs::path webm = dir->path() / "take.webm";
    auto spoken = process::run({"espeak-ng", "-w", wav.string(), "Open the settings."});
    ASSERT_TRUE(spoken && spoken->success());
    // A 3-second test video carries the speech; apad pads the audio and -t 3 cuts both streams to
    // the same length.
    auto made =
        process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=duration=3:size=64x48:rate=5", "-i", wav.string(), "-af", "apad",
                      "-t", "3", "-c:v", "libvpx", "-c:a", "libopus", webm.string()});
    ASSERT_TRUE(made && made->success()) << (made ? made->error_text() : made.error());
    json bytes = json::array();
    const std::string data = files::read(webm).value();
    // The file goes over as an array of byte values. The cast to unsigned char keeps bytes above
    // 127 from becoming negative numbers.
    for (char c : data)
        bytes.push_back(static_cast<unsigned char>(c));
    const std::string lumivane = std::string(LUMIVANE_BINARY_DIR) + "/lumivane";
    process::Options save;
    save.stdin_data = json({{"fileName", "spoken.webm"}, {"data", bytes}}).dump();
    // The "-" argument makes save_recording read its JSON arguments from standard input; the
    // answer names the saved take's path.
    auto saved = process::run({lumivane, "--invoke", "save_recording", "-"}, save);
    ASSERT_TRUE(saved && saved->success()) << (saved ? saved->error_text() : saved.error());
    fs::path take = json::parse(saved->out)["path"].get<std::string>();

    test::FakeSpeechService fake;
    fake.answer_json(R"({"text":"Open the settings."})");
    process::Options options;
    // Points the binary at the loopback fake instead of the real service.
    options.env = {{"LUMIVANE_OPENAI_BASE_URL", fake.base_url()}};
    json args = {{"recordingPath", take.string()},
                 {"metadata", {{"version", 1}, {"events", json::array()}}}};
    auto run =
        process::run({lumivane, "--invoke", "prepare_recording_narration", args.dump()}, options);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->success()) << run->error_text();
    json result = json::parse(run->out);
    EXPECT_EQ(result["transcript"], "Open the settings.");
    EXPECT_EQ(result["message"], "Transcript is ready. Review it, then revise the script.");
    // The key must appear in neither standard output nor standard error.
    EXPECT_EQ(run->out.find(key), std::string::npos) << "the key is never in the output";
    EXPECT_EQ(run->err.find(key), std::string::npos);

    fs::path audio = take.parent_path() / "rough-audio.mp3";
    EXPECT_EQ(result["audioPath"], audio.string());
    auto probe = process::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=codec_name,channels,sample_rate", "-of",
                               "default=noprint_wrappers=1", audio.string()});
    ASSERT_TRUE(probe && probe->success());
    // The rough audio must be a mono 16 kHz MP3.
    EXPECT_EQ(probe->out, "codec_name=mp3\nsample_rate=16000\nchannels=1\n");
    EXPECT_EQ(files::read(take.parent_path() / "rough-transcript.txt").value(),
              "Open the settings.");
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The only place the key may appear is the Authorization header of the single request.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + key);
    // Nothing of ours on disk holds the key.
    for (const auto& e : fs::recursive_directory_iterator(home.path())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(files::read(e.path()).value_or("").find(key), std::string::npos) << e.path();
        }
    }
}
