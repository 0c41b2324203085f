/*
 * Exercises narration text-to-speech: voice and rate mapping, splitting scripts into byte-limited
 * chunks, narrator instructions, the HTTP speech request, and the local say and espeak-ng
 * commands. Service tests point a ServiceConfig at a FakeSpeechService, queue its answers, then
 * inspect the requests it recorded. System-voice tests run small shell scripts made in a ToolDir;
 * these log their arguments through StandinLog and write a few bytes where the output flag points.
 * The closing tests drive synthesize_script_speech, which uses the service when a key is present
 * and otherwise falls back to the system voice.
 */
#include "core/files.hpp"
#include "core/process.hpp"
#include "platform/linux/espeak_speech.hpp"
#include "platform/macos/say_speech.hpp"
#include "studio/speech.hpp"
#include "support/call_command.hpp"
#include "support/fake_speech_service.hpp"
#include "support/fixed_key_store.hpp"
#include "support/standin_log.hpp"
#include "support/tool_dir.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace lumivane;
using namespace lumivane::studio;
namespace fs = std::filesystem;

namespace {

using test::FixedKeyStore;

// Default settings except base_url, so every request goes to the FakeSpeechService address.
ServiceConfig fake_config(const test::FakeSpeechService& fake) {
    ServiceConfig config;
    config.base_url = fake.base_url();
    return config;
}

const std::string kKey = "sk-fake-0123456789abcdefgh";

// espeak-ng's output is RIFF/WAVE.
bool is_wav(const std::string& data) {
    // A WAVE file starts with RIFF, holds WAVE at byte 8 and has a 44-byte header, so data no
    // longer than 44 bytes holds no samples.
    return data.size() > 44 && data.starts_with("RIFF") && data.substr(8, 4) == "WAVE";
}

// Cycles a to z so that a cut at a known length can be compared exactly.
std::string ascii_text(std::size_t characters) {
    std::string s;
    for (std::size_t i = 0; i < characters; ++i)
        s.push_back(char('a' + i % 26));
    return s;
}

} // namespace

TEST(SpeechVoices, SelectionsAndNames) {
    // normalize_openai_tts_voice matches names exactly, so case and surrounding spaces count.
    // Anything unknown, including the empty string, becomes coral.
    const std::pair<std::string, std::string> names[] = {
        {"nova", "nova"}, {"Nova", "coral"},  {"cedar", "cedar"},
        {"", "coral"},    {"robot", "coral"}, {" nova", "coral"},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(normalize_openai_tts_voice(in), out) << in;
    // voice_from_selection strips an openai: prefix and trims the rest before normalizing. A bare
    // name is normalized as it stands, and an apple: selection yields coral.
    const std::pair<std::string, std::string> selections[] = {
        {"openai:nova", "nova"}, {"openai: sage ", "sage"}, {"openai:Nova", "coral"},
        {"openai:", "coral"},    {"shimmer", "shimmer"},    {"apple:Samantha", "coral"},
    };
    for (const auto& [in, out] : selections)
        EXPECT_EQ(voice_from_selection(in), out) << in;
}

TEST(SpeechRate, ServiceSpeedAndSystemRate) {
    struct Case {
        std::optional<std::uint32_t> rate;
        double speed;
        std::uint32_t say;
    };
    // Speed is the rate over 145, held between 0.72 and 1.16. So 116 gives 0.8, 174 gives 1.2
    // capped to 1.16, and 60 gives 0.41 raised to 0.72. The system rate is held between 80 and
    // 260, and no rate means 145 and speed 1.0.
    const Case cases[] = {{60, 0.72, 80},  {300, 1.16, 260}, {std::nullopt, 1.0, 145},
                          {145, 1.0, 145}, {116, 0.8, 116},  {174, 1.16, 174}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(speech_speed(c.rate), c.speed) << c.rate.value_or(0);
        EXPECT_EQ(platform::system_speech_rate(c.rate), c.say);
    }
}

TEST(SpeechChunks, ParagraphsAndSentencesByBytes) {
    std::string p(2000, 'a');
    // Two 2000-byte paragraphs plus the blank line make 4002 bytes, which is over 3900, so each
    // paragraph becomes its own chunk.
    auto three = split_tts_chunks(p + "\n\n" + p + "\n\n" + p, 3900);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], p);

    std::string sentence = std::string(499, 'b') + "."; // 10 sentences, 5000 bytes with spaces
    std::string paragraph;
    for (int i = 0; i < 10; ++i)
        paragraph += (i ? " " : "") + sentence;
    // The paragraph is too long on its own, so it is split into sentences joined by single spaces.
    // Seven sentences make 3506 bytes and an eighth would make 4007; the remaining three make
    // 1502.
    auto two = split_tts_chunks(paragraph, 3900);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].size(), 7 * 500 + 6u);
    EXPECT_EQ(two[1].size(), 3 * 500 + 2u);

    // Small paragraphs gather; a current chunk closes before an over-long paragraph.
    EXPECT_EQ(split_tts_chunks(" one \n\n\n\ntwo\n\n", 3900),
              (std::vector<std::string>{"one\n\ntwo"}));
    // With a 6-byte limit, "ab" closes before the 8-byte paragraph, which splits after each mark
    // even with no space following. "cd. ef!" would be 7 bytes, while "ef! gh" fits at exactly 6.
    EXPECT_EQ(split_tts_chunks("ab\n\ncd.ef!gh", 6),
              (std::vector<std::string>{"ab", "cd.", "ef! gh"}));
    // Bytes, not characters: "é" is two bytes.
    EXPECT_EQ(split_tts_chunks("\xC3\xA9\xC3\xA9\n\n\xC3\xA9", 6).size(), 2u);
    // A sentence longer than the limit is kept whole and is not split at spaces.
    EXPECT_EQ(split_tts_chunks("one sentence that is long", 5),
              (std::vector<std::string>{"one sentence that is long"}));
}

TEST(StudioInstructions, StyleAndPacing) {
    json metadata = {{"durationMs", 8000}, {"events", json::array()}};
    // With no style and the crisp profile, the default style line opens the text, followed by
    // pacing and timing sections built from the metadata.
    std::string text = studio_tts_instructions(std::nullopt, "Hello there.", metadata, "crisp");
    EXPECT_TRUE(text.starts_with("Read like a polished studio narrator for a product walkthrough. "
                                 "Narration style: calm executive product walkthrough.\nKeep the "
                                 "delivery natural, clear, and confident.\n"));
    EXPECT_NE(text.find("\n\nPacing contract:\nPacing profile: "), std::string::npos);
    EXPECT_NE(text.find("\n\nTiming target:\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\n")) << "no anchors: the text ends with two line ends";
    // A given style is trimmed, and a style of only spaces falls back to the default.
    EXPECT_NE(studio_tts_instructions(std::string("  warm  "), "x", metadata, std::nullopt)
                  .find(" Narration style: warm.\n"),
              std::string::npos);
    EXPECT_NE(studio_tts_instructions(std::string("   "), "x", metadata, std::nullopt)
                  .find("Narration style: calm executive product walkthrough."),
              std::string::npos);
}

TEST(ServiceSpeech, RequestIsExact) {
    test::FakeSpeechService fake;
    fake.answer({200, "OK", "audio/mpeg", "ID3-fake-mp3"});
    // Rate 60 becomes speed 0.72, and the 5000-character script is cut to its first 4096
    // characters in the request body.
    auto r = synthesize_with_openai_tts_instructions(fake_config(fake), kKey, ascii_text(5000),
                                                     "nova", kReadAloudInstructions, 60);
    ASSERT_TRUE(r) << r.error();
    // The result writes its audio as an array of byte values, together with provider, voice and a
    // message naming the voice.
    EXPECT_EQ(
        jsonio::compact(to_json(*r)),
        R"({"mimeType":"audio/mpeg","data":[73,68,51,45,102,97,107,101,45,109,112,51],"provider":"openai","voice":"nova","message":"Using studio voice nova."})");
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& q = requests[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.path, "/v1/audio/speech");
    EXPECT_EQ(q.header("authorization"), "Bearer " + kKey);
    EXPECT_EQ(q.header("content-type"), "application/json");
    EXPECT_EQ(
        q.body,
        R"({"model":"gpt-4o-mini-tts","voice":"nova","input":")" + ascii_text(4096) +
            R"(","instructions":"Read like a calm, confident human presenter. Keep the delivery smooth and natural.","response_format":"mp3","speed":0.72})");
}

TEST(ServiceSpeech, SettingsChooseAddressAndModel) {
    test::FakeSpeechService fake;
    fake.answer({200, "OK", "audio/mpeg", "x"});
    // Both settings are read when service_config runs, so unsetting them right after leaves config
    // unchanged. The address's trailing slash and the spaces around the model are dropped.
    setenv("LUMIVANE_OPENAI_BASE_URL", (fake.base_url() + "/").c_str(), 1);
    setenv("LUMIVANE_SPEECH_MODEL", " tts-next ", 1);
    auto config = service_config();
    unsetenv("LUMIVANE_OPENAI_BASE_URL");
    unsetenv("LUMIVANE_SPEECH_MODEL");
    ASSERT_TRUE(
        synthesize_with_openai_tts_instructions(config, kKey, "Hi", "coral", "i", std::nullopt));
    auto q = fake.requests().at(0);
    EXPECT_EQ(q.path, "/v1/audio/speech");
    EXPECT_TRUE(q.body.starts_with(R"({"model":"tts-next",)")) << q.body;
    // With no rate, speed is 1.0, written with one decimal place.
    EXPECT_TRUE(q.body.ends_with(R"("speed":1.0})")) << q.body;
    // Once the variable is unset, the default address returns.
    EXPECT_EQ(service_config().base_url, "https://api.openai.com");
}

// The key goes with every request, so plain http is only for an address that can only be
// this computer; a name that looks like one is looked up like any other name.
TEST(ServiceAddress, PlainHttpOnlyToLoopback) {
    struct Case {
        std::string base;
        bool accepted;
    };
    // Plain http passes only when the host is literally loopback: a full dotted 127 address,
    // localhost in any case, or ::1 in short or full form, with any user part before @ skipped.
    // Hosts that merely begin like loopback are refused, as are shortened or hex forms, other
    // addresses, and user parts or fragments that hide the real host. Https passes for any host.
    const Case cases[] = {
        {"http://127.0.0.1:8080", true},
        {"http://127.255.3.4/", true},
        {"http://localhost:9000", true},
        {"http://LocalHost", true},
        {"http://[::1]:8080", true},
        {"http://[0:0:0:0:0:0:0:1]", true},
        {"http://user:pw@127.0.0.1:80", true},
        {"https://api.example.com", true},
        {"https://127.example.invalid", true},
        {"http://127.example.invalid", false},
        {"http://127.0.0.1.example.invalid", false},
        {"http://127.0.0.1.nip.io:8080", false},
        {"http://localhost.example.invalid", false},
        {"http://localhostx", false},
        {"http://128.0.0.1", false},
        {"http://0x7f.0.0.1", false},
        {"http://127.1", false},
        {"http://[::2]", false},
        {"http://[::ffff:8.8.8.8]", false},
        {"http://127.0.0.1@evil.example.invalid", false},
        {"http://127.0.0.1:80@evil.example.invalid/", false},
        {"http://evil.example.invalid#@127.0.0.1", false},
        {"http://198.51.100.7", false},
    };
    for (const auto& c : cases) {
        ServiceConfig config;
        config.base_url = c.base;
        auto url = service_url(config, "/v1/audio/speech");
        EXPECT_EQ(url.has_value(), c.accepted) << c.base;
        // A refusal must say that the key would travel unencrypted.
        if (!c.accepted && !url) {
            EXPECT_TRUE(url.error().find("would send the narration key unencrypted") !=
                        std::string::npos)
                << url.error();
        }
    }
}

TEST(ServiceSpeech, FailuresAreWorded) {
    struct Case {
        test::FakeAnswer answer;
        std::string message;
    };
    // The service's body is trimmed, so the trailing line end is dropped, and a blank body leaves
    // the message ending after the status text. A 200 with no bytes still fails.
    const Case cases[] = {
        {{401, "Unauthorized", "application/json",
          R"({"error":{"message":"bad key"}})"
          "\n"},
         R"(Speech service returned HTTP 401 Unauthorized: {"error":{"message":"bad key"}})"},
        {{503, "Service Unavailable", "text/plain", "  "},
         "Speech service returned HTTP 503 Service Unavailable."},
        {{200, "OK", "audio/mpeg", ""}, "Speech service returned an empty audio file."},
    };
    for (const auto& c : cases) {
        test::FakeSpeechService fake;
        fake.answer(c.answer);
        auto r = synthesize_with_openai_tts_instructions(fake_config(fake), kKey, "Hi", "coral",
                                                         "i", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
    {
        test::FakeSpeechService fake;
        // This answer's extra flag leads to an error worded as a read failure.
        fake.answer({200, "OK", "audio/mpeg", "partial", {}, true});
        auto r = synthesize_with_openai_tts_instructions(fake_config(fake), kKey, "Hi", "coral",
                                                         "i", std::nullopt);
        EXPECT_TRUE(r.error().starts_with("Could not read the speech response: ")) << r.error();
    }
    {
        // A service that does not answer in time.
        test::FakeSpeechService fake;
        // The answer is held back 30 seconds against a 300 ms timeout, so the call gives up and
        // reports that the service could not be reached.
        fake.answer({200, "OK", "audio/mpeg", "late", std::chrono::seconds(30)});
        auto config = fake_config(fake);
        config.speech_timeout = std::chrono::milliseconds(300);
        auto r =
            synthesize_with_openai_tts_instructions(config, kKey, "Hi", "coral", "i", std::nullopt);
        EXPECT_TRUE(r.error().starts_with("Could not reach the speech service: ")) << r.error();
    }
    {
        ServiceConfig config;
        // A non-loopback http address is refused before anything is sent, so the error comes from
        // preparing the request.
        config.base_url = "http://198.51.100.7";
        auto r =
            synthesize_with_openai_tts_instructions(config, kKey, "Hi", "coral", "i", std::nullopt);
        EXPECT_TRUE(r.error().starts_with("Could not prepare the speech request: ")) << r.error();
    }
}

TEST(ServiceSpeech, RedirectsAreFollowedAtMostThreeTimes) {
    // With three queued redirects, the fourth request reaches the audio answer. With four, the
    // client stops following and reports a reach failure.
    for (int hops : {3, 4}) {
        test::FakeSpeechService fake;
        for (int i = 0; i < hops; ++i)
            fake.answer(
                {307,
                 "Temporary Redirect",
                 "",
                 "",
                 {},
                 false,
                 {{"Location", fake.base_url() + "/v1/audio/speech?hop=" + std::to_string(i)}}});
        fake.answer({200, "OK", "audio/mpeg", "mp3"});
        auto r = synthesize_with_openai_tts_instructions(fake_config(fake), kKey, "Hi", "coral",
                                                         "i", std::nullopt);
        if (hops == 3) {
            ASSERT_TRUE(r) << r.error();
            // The last request carries the same body as the first, so the JSON body is resent at
            // each hop.
            EXPECT_EQ(fake.requests().back().body, fake.requests().front().body);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with("Could not reach the speech service: ")) << r.error();
        }
    }
}

// A clip is a few MB; an answer past the cap is refused while it arrives, not kept.
TEST(ServiceSpeech, AudioAnswersAreCapped) {
    // Exactly kMaxSpeechAnswerBytes passes intact, and one byte more is refused with a fixed
    // message.
    for (std::size_t size : {kMaxSpeechAnswerBytes, kMaxSpeechAnswerBytes + 1}) {
        test::FakeSpeechService fake;
        fake.answer({200, "OK", "audio/mpeg", std::string(size, 'm')});
        auto r = synthesize_with_openai_tts_instructions(fake_config(fake), kKey, "Hi", "coral",
                                                         "i", std::nullopt);
        if (size == kMaxSpeechAnswerBytes) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->data.size(), size);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "Could not read the speech response: the answer is larger than "
                                 "the 32 MB allowed");
        }
    }
}

TEST(SystemSpeech, SayArgumentsAndResult) {
    test::ToolDir tools;
    test::StandinLog log(tools.path() / "log");
    // Records its arguments and writes a small file where -o points.
    auto say = tools.script(
        "say", "printf '%s\\0' say \"$@\" > \"$LUMIVANE_STANDIN_LOG/say.$$\"\n"
               "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && printf m4a > \"$2\"; shift; done");
    platform::macos::SaySpeech speech(say.string());
    // Rate 300 is passed as -r 260, the upper bound of the system rate.
    auto r = synthesize_with_apple_say(speech, "Hello", 300, "Samantha", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->mime_type, "audio/mp4");
    EXPECT_EQ(r->provider, "apple");
    EXPECT_EQ(r->voice, "Samantha");
    EXPECT_EQ(r->message, "Using local Apple text-to-speech fallback.");
    EXPECT_EQ(r->data, "m4a");
    // An empty voice leaves out -v and is reported as System default, and a given message replaces
    // the default one.
    auto d = synthesize_with_apple_say(speech, "Hi", std::nullopt, "", std::string("Given."));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->voice, "System default");
    EXPECT_EQ(d->message, "Given.");

    auto runs = log.runs();
    ASSERT_EQ(runs.size(), 2u);
    // Log files carry no call order, so runs are sorted longest first. The named-voice call has
    // nine arguments and the other has two fewer.
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
    ASSERT_EQ(runs[0].size(), 9u);
    EXPECT_EQ((std::vector<std::string>(runs[0].begin(), runs[0].begin() + 5)),
              (std::vector<std::string>{"say", "-v", "Samantha", "-r", "260"}));
    EXPECT_EQ(runs[0][5], "-o");
    EXPECT_TRUE(runs[0][6].ends_with("/script.m4a"));
    EXPECT_EQ(runs[0][7], "-f");
    // The output and the script text file share one temporary folder, named with this process id
    // and removed once the audio has been read.
    EXPECT_EQ(fs::path(runs[0][8]).parent_path(), fs::path(runs[0][6]).parent_path());
    EXPECT_TRUE(fs::path(runs[0][6])
                    .parent_path()
                    .filename()
                    .string()
                    .starts_with("lumivane-speech-" + std::to_string(getpid()) + "-"));
    EXPECT_FALSE(fs::exists(fs::path(runs[0][6]).parent_path())) << "folder removed";
    EXPECT_EQ((std::vector<std::string>(runs[1].begin(), runs[1].begin() + 3)),
              (std::vector<std::string>{"say", "-r", "145"}));
}

TEST(SystemSpeech, SayFailures) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Standard error text becomes the message, and a failure with nothing on it gets a generic
    // sentence. A zero-byte output file is its own error.
    const Case cases[] = {
        {"echo 'voice not found' >&2; exit 1", "macOS text-to-speech failed: voice not found"},
        {"exit 1", "macOS text-to-speech could not read the script."},
        {"while [ $# -gt 0 ]; do [ \"$1\" = -o ] && : > \"$2\"; shift; done",
         "macOS text-to-speech produced an empty audio file."},
    };
    for (const auto& c : cases) {
        test::ToolDir tools;
        platform::macos::SaySpeech speech(tools.script("say", c.body).string());
        EXPECT_EQ(synthesize_with_apple_say(speech, "Hi", std::nullopt, "", std::nullopt).error(),
                  c.message);
    }
    // A command path that cannot be started gives a start error rather than a run error.
    platform::macos::SaySpeech missing("/nonexistent/say");
    EXPECT_TRUE(synthesize_with_apple_say(missing, "Hi", std::nullopt, "", std::nullopt)
                    .error()
                    .starts_with("Could not start macOS text-to-speech: "));
}

TEST(SystemSpeech, SpeechFoldersNeverCollide) {
    auto parent = files::TempDir::create("lumivane-speech-parent-");
    std::set<fs::path> folders;
    // Twenty folders made under one parent must all differ.
    for (int i = 0; i < 20; ++i)
        folders.insert(platform::create_speech_folder(parent->path()).value());
    EXPECT_EQ(folders.size(), 20u);
}

TEST(SystemSpeech, EspeakSpeaksWav) {
    // Uses the default EspeakSpeech, which must produce real WAVE data; the Apple voice name
    // Samantha is reported as en-us.
    platform::linux_desktop::EspeakSpeech speech;
    auto r =
        synthesize_with_apple_say(speech, "Hello from LumiVane.", 160, "Samantha", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->mime_type, "audio/wav");
    EXPECT_TRUE(is_wav(r->data));
    EXPECT_EQ(r->voice, "en-us");
    EXPECT_EQ(r->message, "Using local espeak-ng text-to-speech fallback.");
}

TEST(SystemSpeech, EspeakArguments) {
    test::ToolDir tools;
    test::StandinLog log(tools.path() / "log");
    auto espeak = tools.script(
        "espeak-ng", "printf '%s\\0' espeak-ng \"$@\" > \"$LUMIVANE_STANDIN_LOG/espeak.$$\"\n"
                     "while [ $# -gt 0 ]; do [ \"$1\" = -w ] && printf RIFF > \"$2\"; shift; done");
    platform::linux_desktop::EspeakSpeech speech(espeak.string());
    const std::pair<std::string, std::string> voices[] = {
        {"Samantha", "en-us"}, {"", "en-us"}, {"de", "de"}};
    for (const auto& [given, used] : voices) {
        auto r = synthesize_with_apple_say(speech, "Hi", 90, given, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->voice, given.empty() ? "System default" : used);
        auto runs = log.runs();
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_EQ(runs[0].size(), 9u);
        EXPECT_EQ((std::vector<std::string>(runs[0].begin(), runs[0].begin() + 6)),
                  (std::vector<std::string>{"espeak-ng", "-v", used, "-s", "90", "-w"}));
        EXPECT_TRUE(runs[0][6].ends_with("/script.wav"));
        EXPECT_EQ(runs[0][7], "-f");
        EXPECT_TRUE(runs[0][8].ends_with("/script.txt"));
        // Clearing the log after each voice leaves the next call's run as the only one found.
        for (const auto& e : fs::directory_iterator(tools.path() / "log"))
            fs::remove(e.path());
    }
}

TEST(ReadAloud, ChoosesServiceOrSystemVoice) {
    platform::linux_desktop::EspeakSpeech speech;
    {
        // No key: the system voice, saying so.
        FixedKeyStore none(std::nullopt);
        // With no key, espeak-ng speaks the script, still reported under provider apple.
        auto r = synthesize_script_speech(&none, speech, ServiceConfig{}, " Hello. ", std::nullopt,
                                          std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->provider, "apple");
        EXPECT_EQ(r->message, "No narration key found, so LumiVane used local espeak-ng speech.");
        EXPECT_TRUE(is_wav(r->data));
    }
    {
        // The service refuses: the system voice, with the service's sentence.
        test::FakeSpeechService fake;
        // A capitalized Nova is not a known voice, so the request asks for coral. The 401 makes
        // the call fall back, and the service's error is kept in the message.
        fake.answer_json(R"({"error":"invalid key"})", 401, "Unauthorized");
        FixedKeyStore key(kKey);
        auto r = synthesize_script_speech(&key, speech, fake_config(fake), "Hello", 150,
                                          std::string("openai:Nova"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->provider, "apple");
        EXPECT_EQ(r->message,
                  "Studio voice failed, so LumiVane used local espeak-ng speech: "
                  R"(Speech service returned HTTP 401 Unauthorized: {"error":"invalid key"})");
        EXPECT_NE(fake.requests().at(0).body.find(R"("voice":"coral")"), std::string::npos);
    }
    {
        // The service answers: its audio; a missing voice is coral.
        test::FakeSpeechService fake;
        fake.answer({200, "OK", "audio/mpeg", "mp3"});
        FixedKeyStore key(kKey);
        // When no voice is selected, coral is used.
        auto r = synthesize_script_speech(&key, speech, fake_config(fake), "Hello", std::nullopt,
                                          std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->provider, "openai");
        EXPECT_EQ(r->voice, "coral");
    }
    {
        // A system voice chosen: no request at all.
        test::FakeSpeechService fake;
        FixedKeyStore key(kKey);
        // An apple: selection goes straight to the system voice, so the service records no request
        // even though a key is present.
        auto r = synthesize_script_speech(&key, speech, fake_config(fake), "Hello", std::nullopt,
                                          std::string("apple:"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->voice, "System default");
        EXPECT_EQ(r->message, "Using local espeak-ng text-to-speech fallback.");
        EXPECT_TRUE(fake.requests().empty());
    }
    FixedKeyStore none(std::nullopt);
    // Text of only spaces and line ends is refused before any voice is tried.
    EXPECT_EQ(
        synthesize_script_speech(&none, speech, ServiceConfig{}, " \n ", std::nullopt, std::nullopt)
            .error(),
        "No script text is available to read aloud.");
    // Only a failure of the system voice itself is the command's error.
    platform::linux_desktop::EspeakSpeech broken("/nonexistent/espeak-ng");
    EXPECT_TRUE(
        synthesize_script_speech(&none, broken, ServiceConfig{}, "Hi", std::nullopt, std::nullopt)
            .error()
            .starts_with("Could not start espeak-ng text-to-speech: "));
}

TEST(ReadAloud, CommandThroughTheTable) {
    platform::linux_desktop::EspeakSpeech speech;
    FixedKeyStore none(std::nullopt);
    platform::Services services;
    services.speech = &speech;
    services.key_store = &none;
    // Arguments are given by name as JSON, and the command finds the speech backend and key store
    // in the Services table.
    auto r = test::call_command(
        "synthesize_script_speech",
        {{"text", "Read this."}, {"rate", 120u}, {"voice", "apple:Samantha"}}, services);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["mimeType"], "audio/wav");
    EXPECT_EQ((*r)["provider"], "apple");
    // The audio is held as bytes and written as the array of byte values ("RIFF…").
    EXPECT_GT((*r)["data"].get_binary().size(), 44u);
    EXPECT_TRUE(jsonio::compact(*r).starts_with(R"({"mimeType":"audio/wav","data":[82,73,70,70,)"))
        << jsonio::compact(*r).substr(0, 80);
    // system_speech_texts returns the labels belonging to the espeak-ng backend.
    EXPECT_EQ(
        test::call_command("system_speech_texts", json::object(), services)->dump(),
        R"({"local":"espeak-ng","namedVoiceLabel":"Local espeak-ng English","defaultVoiceLabel":"Local espeak-ng default"})");
}
