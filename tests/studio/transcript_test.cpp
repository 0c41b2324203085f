/*
 * Runs the narration steps for a saved take against a fake speech service under a temporary home.
 * Preparing extracts the take's sound to a mono 16 kHz MP3, sends it for transcription, and stores
 * the transcript and timeline beside the take. Revising first asks for a segment alignment and
 * falls back to a whole-script request when that fails. Saving a script rebuilds the segments
 * locally. Takes are real webm files made with espeak-ng and ffmpeg and stored through the
 * save_recording command. The tests check the exact request bodies, the files written and the
 * wording of each error.
 */
#include "core/files.hpp"
#include "core/process.hpp"
#include "media/tools.hpp"
#include "recording/library.hpp"
#include "studio/text.hpp"
#include "studio/timing_context.hpp"
#include "studio/transcript.hpp"
#include "support/call_command.hpp"
#include "support/fake_speech_service.hpp"
#include "support/fixed_key_store.hpp"
#include "support/gappy_take.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

using test::FixedKeyStore;

// Only checked as the bearer token the requests carry.
const std::string kKey = "sk-fake-0123456789abcdefgh";

// Points the service at the fake's local server and leaves every other setting at its default.
ServiceConfig fake_config(const test::FakeSpeechService& fake) {
    ServiceConfig config;
    config.base_url = fake.base_url();
    return config;
}

// A six-second take whose sound is espeak-ng speaking, saved into the recordings folder.
fs::path spoken_take() {
    // The wav and webm are built in a temporary folder. Only the copy stored by save_recording is
    // returned, so the take lives in the recordings folder.
    auto dir = files::TempDir::create("lumivane-spoken-");
    fs::path wav = dir->path() / "speech.wav";
    fs::path webm = dir->path() / "take.webm";
    auto s = process::run({"espeak-ng", "-v", "en-us", "-w", wav.string(),
                           "Open the settings. Then choose the narration voice."});
    EXPECT_TRUE(s && s->success());
    // The test pattern runs six seconds, apad pads the speech with silence, and -t 6 cuts both
    // streams, so the sound lasts the whole take.
    auto r = process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=duration=6:size=64x48:rate=5", "-i", wav.string(), "-af",
                           "apad", "-t", "6", "-c:v", "libvpx", "-c:a", "libopus", webm.string()});
    EXPECT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
    // save_recording takes its data as a JSON array of byte values. The cast keeps bytes above 127
    // from turning negative.
    json bytes = json::array();
    for (char c : files::read(webm).value_or(""))
        bytes.push_back(static_cast<unsigned char>(c));
    auto saved = test::call_command(
        "save_recording",
        {{"fileName", "lumivane-product-tour-2026-12-10T23-20-19-123Z.webm"}, {"data", bytes}});
    EXPECT_TRUE(saved) << saved.error();
    return fs::path((*saved)["path"].get<std::string>());
}

json tour_metadata(const fs::path& take) {
    return {{"version", 1},
            {"recordingPath", take.string()},
            {"durationMs", 6000},
            {"events",
             {{{"type", "marker"}, {"label", "Open settings"}, {"atMs", 2000}},
              {{"type", "shortcut"}, {"label", "Voice menu"}, {"atMs", 4000}}}}};
}

// The parts of a multipart/form-data body: name, file name, content type, data.
struct Part {
    // Raw header lines of the part, with lines joined by CRLF.
    std::string headers;
    // Bytes between the blank line and the CRLF before the next boundary.
    std::string data;
};
// Takes the boundary from the text after "boundary=" (9 characters) and prefixes it with "--".
// After each delimiter, a following "--" marks the closing delimiter. Otherwise it skips the CRLF,
// reads headers up to the blank line, and reads data up to the CRLF before the next delimiter.
std::vector<Part> multipart(const std::string& body, const std::string& content_type) {
    std::string boundary = "--" + content_type.substr(content_type.find("boundary=") + 9);
    std::vector<Part> parts;
    std::size_t pos = body.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        if (body.compare(pos, 2, "--") == 0)
            break;
        pos += 2; // CRLF
        auto head_end = body.find("\r\n\r\n", pos);
        auto next = body.find("\r\n" + boundary, head_end);
        parts.push_back(
            {body.substr(pos, head_end - pos), body.substr(head_end + 4, next - head_end - 4)});
        pos = next + 2;
    }
    return parts;
}

// Serialises segments as the bare JSON array the service would return.
std::string segment_reply(const std::vector<StudioScriptSegment>& segments) {
    return to_json(segments).dump();
}

// Where two long texts part, with a little of each (long bodies are not printed whole).
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    if (i == a.size() && i == b.size())
        return "";
    return "differ at " + std::to_string(i) + ": [" + a.substr(i, 80) + "] vs [" + b.substr(i, 80) +
           "]";
}

// The pacing text expected when revision is given no pacing profile (std::nullopt).
const std::string kDeliberateContract =
    "Pacing profile: Deliberate tour. Target speaking pace: about 116 words per minute. Use "
    "roughly 450 ms after ordinary sentence beats, 950 ms after UI actions, and 1250 ms after "
    "screen or slide transitions. Keep the words concise enough that these pauses can remain "
    "audible.";

} // namespace

// output_text is trimmed when it is a string. Otherwise the texts under output[].content[] are
// joined with newlines and the whole join is trimmed, so " x " and "y " become "x \ny". A content
// item needs no type, items without text add nothing, and a non-object reply gives "".
TEST(ResponseText, OutputTextOrJoinedContent) {
    const std::pair<json, std::string> cases[] = {
        {{{"output_text", "  Done.\n"}}, "Done."},
        {{{"output", {{{"content", {{{"type", "output_text"}, {"text", "A"}}, {{"text", "B"}}}}}}}},
         "A\nB"},
        {{{"output_text", 3},
          {"output", {{{"content", {{{"text", " x "}}}}}, {{"content", {{{"text", "y "}}}}}}}},
         "x \ny"},
        {{{"output", {{{"content", {{{"image", "z"}}}}}}}}, ""},
        {json::array(), ""},
    };
    for (const auto& [reply, text] : cases)
        EXPECT_EQ(response_output_text(reply), text) << reply.dump();
}

// The event fields are type, label, shortcutTriggered and coordinates, the same four the alignment
// prompt names.
TEST(SegmentReply, ParsesArraysObjectsAndFences) {
    StudioScriptSegment s;
    s.id = "seg_001";
    s.step_number = 1;
    s.time_window = {0, 2000};
    s.event = {"marker", "Marker: Open settings", "none", std::nullopt};
    s.revised_script = "Open the settings.";
    std::string array = segment_reply({s});
    // Accepted forms: a bare array, a {"segments": [...]} wrapper with leading whitespace, a
    // fenced code block, and an array surrounded by prose.
    const std::pair<std::string, bool> ok[] = {
        {array, true},
        {"  {\"segments\": " + array + "}", true},
        {"```json\n" + array + "\n```", true},
        {"Here you go:\n" + array + "\nEnjoy.", true},
    };
    for (const auto& [text, _] : ok) {
        auto r = parse_segment_response(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->at(0).revised_script, "Open the settings.");
    }
    // Text that yields no usable array gets the generic message. JSON of the right outer shape but
    // with wrong members gets the parse-error prefix instead.
    EXPECT_EQ(parse_segment_response("I could not do that.").error(),
              "Script revision did not return usable timeline segments.");
    EXPECT_EQ(parse_segment_response("[1, 2] then ] [").error(),
              "Script revision did not return usable timeline segments.");
    for (std::string bad : {R"({"segments": {"id": 1}})", R"({"segments": [{"id": "x"}]})"})
        EXPECT_TRUE(parse_segment_response(bad).error().starts_with(
            "Could not parse studio segment mapping: "))
            << bad;
    // An empty array is a success with no segments, not an error.
    EXPECT_TRUE(parse_segment_response("[]").value().empty());
}

TEST(Transcript, PrepareSendsTheTakesAudioAndStoresTheTranscript) {
    test::TempHome home;
    fs::path take = spoken_take();
    test::FakeSpeechService fake;
    // The leading spaces and trailing newline are trimmed before the transcript is stored and
    // returned.
    fake.answer_json(R"({"text":"  Open the settings. Then choose the narration voice.\n"})");
    FixedKeyStore key(kKey);
    auto r = prepare_recording_narration(key, fake_config(fake), take, tour_metadata(take));
    ASSERT_TRUE(r) << r.error();

    fs::path folder = take.parent_path();
    // Comparing dumps checks every member and its order. The first run has no script or segments
    // yet, so those fields and paths are empty.
    EXPECT_EQ(to_json(*r).dump(),
              json({{"transcript", "Open the settings. Then choose the narration voice."},
                    {"polishedScript", ""},
                    {"studioSegments", json::array()},
                    {"audioPath", (folder / "rough-audio.mp3").string()},
                    {"metadataPath", (folder / "timeline.json").string()},
                    {"transcriptPath", (folder / "rough-transcript.txt").string()},
                    {"polishedScriptPath", ""},
                    {"studioSegmentsPath", ""},
                    {"message", "Transcript is ready. Review it, then revise the script."},
                    {"transcriber", "service"}})
                  .dump());
    EXPECT_EQ(files::read(folder / "rough-transcript.txt").value(),
              "Open the settings. Then choose the narration voice.");
    // The metadata passed in is stored pretty-printed as timeline.json.
    EXPECT_EQ(files::read(folder / "timeline.json").value(), jsonio::pretty(tour_metadata(take)));

    // Confirms the extracted audio is MP3, mono, at 16 kHz.
    auto probe =
        process::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                      "stream=codec_name,channels,sample_rate", "-of", "default=noprint_wrappers=1",
                      (folder / "rough-audio.mp3").string()});
    ASSERT_TRUE(probe && probe->success());
    EXPECT_EQ(probe->out, "codec_name=mp3\nsample_rate=16000\nchannels=1\n");

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& q = requests[0];
    EXPECT_EQ(q.path, "/v1/audio/transcriptions");
    EXPECT_EQ(q.header("authorization"), "Bearer " + kKey);
    // The form has exactly three parts, in this order: model, response_format, file. The file part
    // uses a fixed file name rather than the take's, and carries the MP3 bytes exactly as written
    // to disk.
    auto parts = multipart(q.body, q.header("content-type"));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"model\"");
    EXPECT_EQ(parts[0].data, "gpt-4o-mini-transcribe");
    EXPECT_EQ(parts[1].headers, "Content-Disposition: form-data; name=\"response_format\"");
    EXPECT_EQ(parts[1].data, "json");
    EXPECT_EQ(parts[2].headers,
              "Content-Disposition: form-data; name=\"file\"; "
              "filename=\"lumivane-rough-audio.mp3\"\r\nContent-Type: audio/mpeg");
    EXPECT_EQ(parts[2].data, files::read(folder / "rough-audio.mp3").value());

    // Earlier work is returned alongside a new transcript and left in place.
    files::write_atomic(folder / "studio-script.txt", "Kept script.").value();
    fake.answer_json(R"({"text":"Second take."})");
    // An empty metadata object is enough here, because the earlier script is picked up from the
    // folder.
    auto again = prepare_recording_narration(key, fake_config(fake), take, json::object());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->polished_script, "Kept script.");
    EXPECT_EQ(again->polished_script_path, (folder / "studio-script.txt").string());
}

TEST(Transcript, PrepareFailuresAreWorded) {
    test::TempHome home;
    fs::path take = spoken_take();
    struct Case {
        // Status, reason, content type and body of one queued reply. The last case's two extra
        // fields produce the "Could not read" error rather than a parse error.
        test::FakeAnswer answer;
        std::string message; // a prefix when it ends with ": "
    };
    // An HTTP error quotes the status and body verbatim. A non-JSON body gives a prefixed parse
    // error. Blank text after trimming and a missing text member both count as no text.
    const Case cases[] = {
        {{401, "Unauthorized", "application/json", R"({"error":"bad key"})"},
         R"(Speech-to-text service returned HTTP 401 Unauthorized: {"error":"bad key"})"},
        {{200, "OK", "text/html", "<html>"}, "Could not parse speech-to-text response: "},
        {{200, "OK", "application/json", R"({"text":"  "})"}, "Speech-to-text returned no text."},
        {{200, "OK", "application/json", R"({"words":[]})"}, "Speech-to-text returned no text."},
        {{200, "OK", "application/json", R"({"text":)", {}, true},
         "Could not read the speech-to-text response: "},
    };
    FixedKeyStore key(kKey);
    for (const auto& c : cases) {
        test::FakeSpeechService fake;
        fake.answer(c.answer);
        auto r = prepare_recording_narration(key, fake_config(fake), take, json::object());
        ASSERT_FALSE(r);
        if (c.message.ends_with(": "))
            EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
        else
            EXPECT_EQ(r.error(), c.message);
    }
    // Asked for the service by name, a missing key is the answer.
    FixedKeyStore none(std::nullopt);
    PrepareOptions service;
    service.transcriber = Transcriber::Service;
    EXPECT_EQ(
        prepare_recording_narration(none, ServiceConfig{}, take, json::object(), service).error(),
        "No narration key is saved on this computer.");
    // A loopback port with no server, so the request fails to connect.
    ServiceConfig dead;
    dead.base_url = "http://127.0.0.1:1";
    EXPECT_TRUE(prepare_recording_narration(key, dead, take, json::object())
                    .error()
                    .starts_with("Could not reach the speech-to-text service: "));
}

// The take is video only; no audio stream is muxed in.
TEST(Transcript, SilentTakeSendsNothing) {
    test::TempHome home;
    auto dir = files::TempDir::create("lumivane-silent-");
    fs::path webm = dir->path() / "take.webm";
    auto r =
        process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=duration=2:size=64x48:rate=5", "-c:v", "libvpx", webm.string()});
    ASSERT_TRUE(r && r->success());
    json bytes = json::array();
    const std::string data = files::read(webm).value();
    for (char c : data)
        bytes.push_back(static_cast<unsigned char>(c));
    auto saved =
        test::call_command("save_recording", {{"fileName", "silent.webm"}, {"data", bytes}});
    ASSERT_TRUE(saved);
    test::FakeSpeechService fake;
    FixedKeyStore key(kKey);
    auto p = prepare_recording_narration(key, fake_config(fake),
                                         (*saved)["path"].get<std::string>(), json::object());
    ASSERT_FALSE(p);
    // A take without sound has nothing to extract, and the user is told so in a sentence.
    EXPECT_EQ(p.error(), "This take has no audio to transcribe.");
    // The error comes before any request is sent.
    EXPECT_TRUE(fake.requests().empty());
}

TEST(Revision, AlignmentRequestAndItsSegments) {
    test::TempHome home;
    fs::path take = spoken_take();
    json metadata = tour_metadata(take);
    // 789 repeats of the 38-character sentence make 29982 characters, and the cut adds the 18
    // characters "Open the settings ", which end in a space. So the text is exactly 30000
    // characters.
    std::string transcript;
    while (transcript.size() < 30000)
        transcript += "Open the settings and choose a voice. ";
    transcript = transcript.substr(0, 30000);

    // Builds the same initial windows the revision builds, from the same duration, so the expected
    // prompt can be computed here.
    double duration = media::video_duration_seconds(take, metadata).value();
    auto initial = studio_segments_from_text(metadata, trim_text(transcript), "", duration);
    // Keeps each window but sets the text to "Step n.", so the stored result can be traced to this
    // reply.
    auto aligned = initial;
    for (auto& s : aligned)
        s.revised_script = "Step " + std::to_string(s.step_number) + ".";
    test::FakeSpeechService fake;
    // The reply hides the array in a fenced block inside output_text, which the segment parser
    // accepts.
    fake.answer_json(
        json({{"output_text", "```json\n" + segment_reply(aligned) + "\n```"}}).dump());
    FixedKeyStore key(kKey);
    // The leading spaces test trimming, and std::nullopt pacing selects the deliberate profile.
    auto r = revise_recording_narration_script(key, fake_config(fake), take, "  " + transcript,
                                               metadata, std::nullopt);
    ASSERT_TRUE(r) << r.error();

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& q = requests[0];
    EXPECT_EQ(q.path, "/v1/responses");
    EXPECT_EQ(q.header("authorization"), "Bearer " + kKey);
    EXPECT_EQ(q.header("content-type"), "application/json");
    json body = json::parse(q.body);
    // Re-dumping the parsed body gives the same text, so the request is compact JSON with members
    // in insertion order.
    EXPECT_EQ(body.dump(), q.body) << "compact, members in order";
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body["model"], "gpt-4.1-mini");
    // The alignment request uses temperature 0.2, and the whole-script fallback uses 0.35.
    EXPECT_EQ(body["temperature"].dump(), "0.2");
    EXPECT_EQ(body["input"][0].dump(),
              json({{"role", "system"},
                    {"content",
                     "You are LumiVane's segment alignment orchestrator for studio product-tour "
                     "narration. Convert one rough continuous transcript plus explicit "
                     "screen-event timeline anchors into a JSON array of semantic narration "
                     "segments. Preserve chronological order. Assign the rough words to the most "
                     "relevant UI event window. Produce revised narration that says what is "
                     "happening on screen at that segment, without adding new product facts. "
                     "Return only valid JSON."}})
                  .dump());
    EXPECT_EQ(body["input"][1]["role"], "user");
    // The transcript is cut to 24000 characters and the initial segments' JSON to 18000, followed
    // by the pacing contract and the rules.
    EXPECT_EQ(
        first_difference(
            body["input"][1]["content"],
            "Continuous rough transcript:\n\n" + transcript.substr(0, 24000) +
                "\n\nSegment windows and UI events:\n\n" +
                to_json(initial).dump().substr(0, 18000) + "\n\nNarration pacing contract:\n\n" +
                kDeliberateContract +
                "\n\nReturn a JSON array with exactly one object per input segment. Keep these "
                "fields "
                "and camelCase names: id, stepNumber, timeWindow, event, roughTranscript, "
                "revisedScript, ttsAudioCachePath. Inside event, keep these fields: type, label, "
                "shortcutTriggered, coordinates.\n\nRules:\n- Keep id, stepNumber, timeWindow, and "
                "event aligned to the input segment.\n- Put the exact rough transcript phrase that "
                "belongs in each segment into roughTranscript. Empty is allowed for silent "
                "wait/loading windows.\n- Put polished, natural narration for that segment into "
                "revisedScript.\n- Each revisedScript must fit the segment's visible screen moment "
                "at "
                "the selected pacing. Short windows need short wording.\n- Leave room for the "
                "pause "
                "after UI actions instead of filling every second with speech.\n- Refer to bubble, "
                "click, shortcut, slide, or UI events only in their matching segment. Do not "
                "mention "
                "an action before it appears.\n- Preserve the user's intended sequence and factual "
                "meaning.\n- Do not include Markdown, commentary, or any wrapper object unless you "
                "use {\"segments\": [...]}."),
        "");

    // The full transcript is kept; the script is the segments' texts.
    fs::path folder = take.parent_path();
    // The stored transcript is the whole input trimmed at both ends. The two leading spaces and
    // the final space go, leaving 29999 characters, well past the 24000 sent.
    EXPECT_TRUE(r->transcript == transcript.substr(0, transcript.find_last_not_of(' ') + 1));
    EXPECT_EQ(r->transcript.size(), 29999u);
    EXPECT_TRUE(files::read(folder / "rough-transcript.txt").value() == r->transcript);
    ASSERT_EQ(r->studio_segments.size(), aligned.size());
    // The script is the segments' revised texts, separated by blank lines.
    EXPECT_EQ(r->polished_script, studio_segments_script(r->studio_segments));
    EXPECT_TRUE(r->polished_script.starts_with("Step 1.\n\nStep 2.")) << r->polished_script;
    EXPECT_EQ(files::read(folder / "studio-script.txt").value(), r->polished_script);
    // The segments are written beside the take and read back unchanged.
    EXPECT_EQ(read_studio_segments_if_exists(take), r->studio_segments);
    EXPECT_EQ(r->message, "Revised script is ready for review.");
}

TEST(Revision, FallsBackToTheWholeScript) {
    test::TempHome home;
    fs::path take = spoken_take();
    json metadata = tour_metadata(take);
    const std::string transcript = "Um, open the settings. Then, uh, choose the voice.";
    // Every way the alignment can fail leads to the whole-script request.
    const test::FakeAnswer failed_alignments[] = {
        {200, "OK", "application/json", R"({"output_text":"Sorry, prose only."})"},
        {500, "Internal Server Error", "text/plain", "boom"},
        {200, "OK", "text/plain", "not json"},
        {200, "OK", "application/json", R"({"output_text":"{\"segments\": 3}"})"},
    };
    for (const auto& alignment : failed_alignments) {
        test::FakeSpeechService fake;
        fake.answer(alignment);
        // The second queued answer serves the whole-script request. Its two content texts are
        // joined into one script.
        fake.answer_json(
            R"({"output":[{"content":[{"text":"Open the settings."},{"text":"Then choose the voice."}]}]})");
        FixedKeyStore key(kKey);
        auto r = revise_recording_narration_script(key, fake_config(fake), take, transcript,
                                                   metadata, std::string("natural"));
        ASSERT_TRUE(r) << r.error();
        auto requests = fake.requests();
        // Exactly two requests are sent: the failed alignment, then the whole-script revision.
        ASSERT_EQ(requests.size(), 2u);
        json body = json::parse(requests[1].body);
        EXPECT_EQ(body["temperature"].dump(), "0.35");
        EXPECT_EQ(body["input"][0]["content"],
                  "You revise rough product-tour narration for LumiVane recordings. Preserve "
                  "factual meaning, remove filler words, and make it sound polished and human. The "
                  "rewritten narration must stay synchronized with the original screen recording: "
                  "match the rough recording duration, preserve the original narration pace, keep "
                  "meaningful pauses, and align wording with visible UI bubble, marker, shortcut, "
                  "slide, and remote-control events. Return only the final narration script.");
        // The whole-script prompt embeds narration_timing_context for the same transcript and
        // metadata, plus the compact metadata dump. "natural" selects the 125 words-per-minute
        // profile.
        EXPECT_EQ(
            first_difference(
                body["input"][1]["content"],
                "Rough transcript:\n\n" + transcript + "\n\nTiming and screen-event context:\n\n" +
                    narration_timing_context(transcript, metadata) +
                    "\n\nNarration pacing contract:\n\nPacing profile: Natural tour. Target "
                    "speaking "
                    "pace: about 125 words per minute. Use roughly 350 ms after ordinary sentence "
                    "beats, 750 ms after UI actions, and 1000 ms after screen or slide "
                    "transitions. "
                    "Keep the words concise enough that these pauses can remain "
                    "audible.\n\nRecording "
                    "timeline metadata for additional context:\n\n" +
                    metadata.dump() +
                    "\n\nRewrite this as clean studio narration that can be read aloud over the "
                    "same "
                    "screen recording.\n\nHard constraints:\n- Keep the revised script close to "
                    "the "
                    "rough transcript's total spoken time and word count.\n- Preserve the rough "
                    "speaker's pause pattern: keep paragraph/sentence breaks where the speaker "
                    "pauses "
                    "or where screen actions need breathing room.\n- Do not compress a slow "
                    "section "
                    "into dense wording, and do not expand a quick section with extra "
                    "explanation.\n- "
                    "When a bubble, marker, shortcut, slide, or UI event appears in the timeline, "
                    "the "
                    "nearby narration should refer to what is happening on screen at that "
                    "moment.\n- "
                    "Keep chronological order exactly aligned with the recording. Do not mention a "
                    "UI "
                    "action before it appears on screen.\n- Use short, TTS-friendly sentences and "
                    "paragraphs, but do not add marketing copy or new facts."),
            "");
        // The whole script is still split into segments. Only the presence of each sentence is
        // checked, not which segment holds it.
        std::string words;
        for (const auto& s : r->studio_segments)
            words += s.revised_script + " ";
        EXPECT_NE(words.find("Open the settings."), std::string::npos);
        EXPECT_NE(words.find("Then choose the voice."), std::string::npos);
        EXPECT_EQ(r->polished_script, studio_segments_script(r->studio_segments));
    }
}

// An empty alignment array counts as success, so no fallback request is made. The timeline's
// windows are kept with no revised text, and an empty script file is still written.
TEST(Revision, EmptyAlignmentIsTheTimelineWithNoText) {
    test::TempHome home;
    fs::path take = spoken_take();
    test::FakeSpeechService fake;
    fake.answer_json(R"({"output_text":"[]"})");
    FixedKeyStore key(kKey);
    auto r = revise_recording_narration_script(key, fake_config(fake), take, "Words.",
                                               tour_metadata(take), std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_FALSE(r->studio_segments.empty());
    EXPECT_EQ(r->polished_script, "");
    EXPECT_EQ(files::read(take.parent_path() / "studio-script.txt").value(), "");
}

TEST(Revision, FailuresAreWorded) {
    test::TempHome home;
    fs::path take = spoken_take();
    FixedKeyStore key(kKey);
    {
        test::FakeSpeechService fake;
        auto r = revise_recording_narration_script(key, fake_config(fake), take, " \n ",
                                                   json::object(), std::nullopt);
        // A whitespace-only transcript is refused before any request is sent.
        EXPECT_EQ(r.error(), "Create or paste a transcript before revising the script.");
        EXPECT_TRUE(fake.requests().empty());
    }
    struct Case {
        test::FakeAnswer answer;
        std::string message;
    };
    const Case cases[] = {
        {{401, "Unauthorized", "application/json", R"({"error":"bad key"})"},
         R"(Script revision service returned HTTP 401 Unauthorized: {"error":"bad key"})"},
        {{200, "OK", "text/plain", "nope"}, "Could not parse script revision response: "},
        {{200, "OK", "application/json", R"({"output":[]})"},
         "Script revision returned an empty narration script."},
        {{200, "OK", "application/json", "{", {}, true},
         "Could not read the script revision response: "},
    };
    for (const auto& c : cases) {
        test::FakeSpeechService fake;
        // Each case first fails the alignment with HTTP 500, so the case's reply answers the
        // whole-script request and its errors are the ones surfaced.
        fake.answer({500, "Internal Server Error", "text/plain", "alignment down"});
        fake.answer(c.answer);
        auto r = revise_recording_narration_script(key, fake_config(fake), take, "Words.",
                                                   json::object(), std::nullopt);
        ASSERT_FALSE(r);
        if (c.message.ends_with(": "))
            EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
        else
            EXPECT_EQ(r.error(), c.message);
    }
    ServiceConfig dead;
    dead.base_url = "http://127.0.0.1:1";
    EXPECT_TRUE(
        revise_recording_narration_script(key, dead, take, "Words.", json::object(), std::nullopt)
            .error()
            .starts_with("Could not reach the script revision service: "));
}

TEST(ScriptSave, RebuildsSegmentsWithoutTheService) {
    test::TempHome home;
    fs::path take = spoken_take();
    // A script of only whitespace is refused.
    EXPECT_EQ(test::call_command("save_recording_narration_script",
                                 {{"recordingPath", take.string()}, {"polishedScript", " \n\t "}})
                  .error(),
              "Paste a narration script before saving.");
    // The saved script is trimmed at both ends, but the blank line between its paragraphs is kept.
    auto r = test::call_command(
        "save_recording_narration_script",
        {{"recordingPath", take.string()},
         {"polishedScript", "\nOpen the settings.\n\nThen choose the voice.\n"}});
    ASSERT_TRUE(r) << r.error();
    fs::path folder = take.parent_path();
    EXPECT_EQ((*r)["polishedScript"], "Open the settings.\n\nThen choose the voice.");
    EXPECT_EQ((*r)["polishedScriptPath"], (folder / "studio-script.txt").string());
    EXPECT_EQ((*r)["studioSegmentsPath"], (folder / "studio-segments.json").string());
    EXPECT_EQ((*r)["message"], "Script saved for this recording.");
    EXPECT_EQ(files::read(folder / "studio-script.txt").value(),
              "Open the settings.\n\nThen choose the voice.");
    // The returned segments match what was written to studio-segments.json.
    EXPECT_EQ(to_json(read_studio_segments_if_exists(take)), (*r)["studioSegments"]);
    EXPECT_FALSE(fs::exists(folder / "timeline.json")) << "saving a script writes no timeline";
    // A path outside the recordings folder is refused; only that some error text comes back is
    // checked.
    EXPECT_TRUE(test::call_command("save_recording_narration_script",
                                   {{"recordingPath", "/etc/passwd"}, {"polishedScript", "x"}})
                    .error()
                    .size());
}

TEST(Transcript, EmptyRoughAudioSendsNothing) {
    test::TempHome home;
    // An ffmpeg that "succeeds" without writing any audio.
    auto dir = files::TempDir::create("lumivane-empty-ffmpeg-");
    fs::path ffmpeg = dir->path() / "ffmpeg";
    // The fake answers -version with success. For any other call it empties its last argument, the
    // output file.
    files::write_atomic(ffmpeg, "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\n"
                                "for a; do last=$a; done\n: > \"$last\"\n")
        .value();
    // Owner read, write and execute, so the fake can be run.
    fs::permissions(ffmpeg, fs::perms::owner_all);
    setenv("LUMIVANE_FFMPEG", ffmpeg.c_str(), 1);
    // The program is looked up once per process: in a run of the whole binary another
    // test may have found the real one first (ctest runs each test on its own).
    if (media::ffmpeg_path() != ffmpeg.string()) {
        unsetenv("LUMIVANE_FFMPEG");
        GTEST_SKIP() << "ffmpeg was looked up before this test; run it on its own";
    }
    // Three arbitrary bytes are enough, since the fake ffmpeg never reads its input.
    auto saved = test::call_command(
        "save_recording", {{"fileName", "take.webm"}, {"data", json::array({1u, 2u, 3u})}});
    ASSERT_TRUE(saved) << saved.error();
    test::FakeSpeechService fake;
    FixedKeyStore key(kKey);
    auto r = prepare_recording_narration(key, fake_config(fake),
                                         (*saved)["path"].get<std::string>(), json::object());
    // Cleared before the checks, so later tests in the process see no override.
    unsetenv("LUMIVANE_FFMPEG");
    // An empty extraction stops the step before any request is sent.
    EXPECT_EQ(r.error(), "Rough recording audio was empty.");
    EXPECT_TRUE(fake.requests().empty());
}

// A take as the recorder writes it when its sound stalls: no sound packets for its first
// 0.4 s nor from 2.0 to 4.5 s, the file ending at 9 s while the timeline runs to 10 s. The
// rough audio keeps the take's clock: it lasts the whole take, and every tone is where the
// take has it.
TEST(Transcript, RoughAudioKeepsTheTakesClock) {
    test::TempHome home;
    test::GappyTake gappy;
    // Screen colours and the times they appear.
    gappy.frames = {{0.0, "red"}, {1.1, "blue"}, {4.9, "yellow"}, {7.9, "white"}};
    gappy.sound_seconds = 9.0;
    // Tone onsets in seconds on the take's clock. With both holes closed up, the 6.0 s tone would
    // land at 6.0 - 0.4 - 2.5 = 3.1 s.
    gappy.tones = {1.0, 6.0, 8.5};
    gappy.holes = {{0.0, 0.4}, {2.0, 4.5}};
    fs::path folder = recording::ensure_recordings_dir().value() / "stalled-sound";
    fs::create_directories(folder);
    fs::path take = folder / "rough-video.webm";
    // Returns "" on success, otherwise a description of what went wrong.
    ASSERT_EQ(test::write_gappy_take(take, gappy), "");
    test::FakeSpeechService fake;
    fake.answer_json(R"({"text":"Beep. Beep. Beep."})");
    FixedKeyStore key(kKey);
    auto r = prepare_recording_narration(
        key, fake_config(fake), take,
        {{"version", 1}, {"durationMs", 10000}, {"events", json::array()}});
    ASSERT_TRUE(r) << r.error();

    // What a player plays: decoded samples, not the MP3 header's estimate.
    auto decoded = process::run({"ffmpeg", "-v", "error", "-i", r->audio_path, "-f", "s16le", "-ac",
                                 "1", "-ar", "16000", "-"});
    ASSERT_TRUE(decoded && decoded->success());
    // 16-bit mono samples: bytes / 2 / 16000 gives seconds, so 10 s is 320000 bytes.
    EXPECT_NEAR(double(decoded->out.size()) / 2.0 / 16000.0, 10.0, 0.05);

    // silencedetect writes to stderr, and each silence_end it reports is where a tone starts.
    auto found = process::run({"ffmpeg", "-hide_banner", "-nostats", "-i", r->audio_path, "-af",
                               "silencedetect=n=-30dB:d=0.1", "-f", "null", "-"});
    ASSERT_TRUE(found);
    std::vector<double> onsets;
    std::regex pattern("silence_end: ([0-9.]+)");
    for (auto it = std::sregex_iterator(found->err.begin(), found->err.end(), pattern);
         it != std::sregex_iterator(); ++it)
        onsets.push_back(std::stod((*it)[1]));
    // The last silence runs to the end of the file: it ends no tone.
    ASSERT_FALSE(onsets.empty());
    onsets.pop_back();
    ASSERT_EQ(onsets.size(), gappy.tones.size()) << found->err;
    for (std::size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR(onsets[i], gappy.tones[i], 0.05) << "tone " << i + 1;
}

// The revision cuts its windows and tells the text service the take's length from one
// and the same duration: the timeline's when it outlasts the file (a take whose file ends
// at its last screen change), the file's when the timeline gives none.
TEST(Revision, WindowsAndTimingContextShareTheTakesDuration) {
    test::TempHome home;
    fs::path take = spoken_take();
    const double file_seconds = media::media_duration_seconds(take).value();
    struct Case {
        const char* name;
        json metadata;
        double seconds;
    };
    const Case cases[] = {
        {"timeline outlasts the file",
         {{"version", 1}, {"durationMs", 9000}, {"events", json::array()}},
         9.0},
        {"no duration in the timeline", {{"version", 1}, {"events", json::array()}}, file_seconds},
    };
    for (const auto& c : cases) {
        // Each case starts without a timeline file left by the one before.
        fs::remove(take.parent_path() / "timeline.json");
        test::FakeSpeechService fake;
        // The failed alignment forces the whole-script request, whose prompt carries the duration
        // line.
        fake.answer_json(R"({"output_text":"Sorry, prose only."})");
        fake.answer_json(R"({"output_text":"Open the settings. Then choose the voice."})");
        FixedKeyStore key(kKey);
        auto r = revise_recording_narration_script(key, fake_config(fake), take, "Um, open it.",
                                                   c.metadata, std::nullopt);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        ASSERT_FALSE(r->studio_segments.empty());
        // The last window ends at the chosen duration in milliseconds, so 9.0 s gives 9000.
        EXPECT_EQ(r->studio_segments.back().time_window.end_ms,
                  std::uint64_t(std::llround(c.seconds * 1000)))
            << c.name;
        auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 2u) << c.name;
        std::string asked = json::parse(requests[1].body)["input"][1]["content"];
        char line[128];
        // Rebuilds the duration line in the prompt's format, so 9.0 s gives "00:09 (9.0 seconds)".
        std::snprintf(line, sizeof line, "Rough recording duration: %s (%.1f seconds).",
                      clock_text(c.seconds).c_str(), c.seconds);
        EXPECT_NE(asked.find(line), std::string::npos) << c.name << ": " << asked;
    }
}
