/*
 * Turns a recorded take into a rough transcript and a revised narration script split into timeline
 * segments, saving each result beside the take. prepare_recording_narration extracts the take's
 * sound to a mono MP3. It then transcribes that sound through the speech service or on this
 * computer; the local path also keeps per-word times. revise_recording_narration_script either
 * asks the text service to align the transcript to the timeline, falling back to a whole-script
 * rewrite, or cuts the user's own script into segments locally. place_rough_words uses the saved
 * word times to put rough words in the windows where they were spoken. Every service call goes
 * through exchange, which words each failure stage for its request.
 */
#include "studio/transcript.hpp"

#include "core/files.hpp"
#include "core/text.hpp"
#include "media/tools.hpp"
#include "recording/library.hpp"
#include "studio/text.hpp"
#include "studio/timing_context.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace lumivane::studio {

namespace {

// How one request's failures are worded.
struct Wording {
    // Each field is the message prefix for one failure stage: building the request, sending it,
    // reading the reply, a non-2xx status, and unparsable JSON.
    std::string_view prepare;
    std::string_view reach;
    std::string_view read;
    std::string_view status;
    std::string_view parse;
};

constexpr Wording kTranscription{
    "Could not prepare rough recording audio upload: ",
    "Could not reach the speech-to-text service: ",
    "Could not read the speech-to-text response: ",
    "Speech-to-text service returned HTTP ",
    "Could not parse speech-to-text response: ",
};

constexpr Wording kRevision{
    "Could not prepare the script revision request: ",
    "Could not reach the script revision service: ",
    "Could not read the script revision response: ",
    "Script revision service returned HTTP ",
    "Could not parse script revision response: ",
};

std::string cat(std::string_view a, std::string_view b) {
    return std::string(a) + std::string(b);
}

// Sends the request and parses a 2xx JSON answer.
Result<json> exchange(const ServiceConfig& config, std::string_view path, http::Request request,
                      std::chrono::milliseconds timeout, const Wording& w) {
    auto url = service_url(config, path);
    // A URL that cannot be built from the config is reported with the reach wording, since the
    // service could not be contacted.
    if (!url)
        return fail(cat(w.reach, url.error()));
    request.url = *url;
    request.max_redirects = 10;
    request.connect_timeout = config.connect_timeout;
    request.timeout = timeout;
    auto response = http::post(request);
    if (!response) {
        const auto& e = response.error();
        // Each http::Stage maps to its own prefix, so the message tells whether the request could
        // not be built, sent or read back.
        switch (e.stage) {
        case http::Stage::Prepare:
            return fail(cat(w.prepare, e.message));
        case http::Stage::Send:
            return fail(cat(w.reach, e.message));
        case http::Stage::Read:
            return fail(cat(w.read, e.message));
        }
    }
    // Any non-2xx reply fails with its status text and body; the body is decoded lossily so a
    // reply that is not valid UTF-8 still yields a message.
    if (!response->success())
        return fail(cat(w.status, response->status_text) + ": " + text::utf8_lossy(response->body));
    auto reply = jsonio::parse(response->body);
    if (!reply)
        return fail(cat(w.parse, reply.error()));
    return std::move(*reply);
}

// A take's file, never read through a symbolic link.
Result<std::string> read_file(const fs::path& path) {
    return files::read_no_follow(path);
}

// Compact JSON, or `fallback` when the value cannot be written (text that is not UTF-8).
std::string compact_or(const json& value, std::string_view fallback) {
    try {
        return value.dump();
    } catch (const std::exception&) {
        return std::string(fallback);
    }
}

// Builds the two-message input sent to the responses endpoint: the fixed instructions in the
// system role and the assembled request in the user role.
json messages(std::string_view instructions, std::string_view request) {
    json system = json::object();
    system["role"] = "system";
    system["content"] = instructions;
    json user = json::object();
    user["role"] = "user";
    user["content"] = request;
    return json::array({system, user});
}

// The wrapper allowance at the end matches parse_segment_response, which accepts either a bare
// array or an object holding a segments array.
const char* const kAlignmentRules =
    "Return a JSON array with exactly one object per input segment. Keep these fields and "
    "camelCase names: id, stepNumber, timeWindow, event, roughTranscript, revisedScript, "
    "ttsAudioCachePath. Inside event, keep these fields: type, label, shortcutTriggered, "
    "coordinates.\n"
    "\n"
    "Rules:\n"
    "- Keep id, stepNumber, timeWindow, and event aligned to the input segment.\n"
    "- Put the exact rough transcript phrase that belongs in each segment into "
    "roughTranscript. Empty is allowed for silent wait/loading windows.\n"
    "- Put polished, natural narration for that segment into revisedScript.\n"
    "- Each revisedScript must fit the segment's visible screen moment at the selected "
    "pacing. Short windows need short wording.\n"
    "- Leave room for the pause after UI actions instead of filling every second with "
    "speech.\n"
    "- Refer to bubble, click, shortcut, slide, or UI events only in their matching segment. "
    "Do not mention an action before it appears.\n"
    "- Preserve the user's intended sequence and factual meaning.\n"
    "- Do not include Markdown, commentary, or any wrapper object unless you use "
    "{\"segments\": [...]}.";

const char* const kRevisionRules =
    "Rewrite this as clean studio narration that can be read aloud over the same screen "
    "recording.\n"
    "\n"
    "Hard constraints:\n"
    "- Keep the revised script close to the rough transcript's total spoken time and word "
    "count.\n"
    "- Preserve the rough speaker's pause pattern: keep paragraph/sentence breaks where the "
    "speaker pauses or where screen actions need breathing room.\n"
    "- Do not compress a slow section into dense wording, and do not expand a quick section "
    "with extra explanation.\n"
    "- When a bubble, marker, shortcut, slide, or UI event appears in the timeline, the nearby "
    "narration should refer to what is happening on screen at that moment.\n"
    "- Keep chronological order exactly aligned with the recording. Do not mention a UI "
    "action before it appears on screen.\n"
    "- Use short, TTS-friendly sentences and paragraphs, but do not add marketing copy or new "
    "facts.";

// Any parse failure or non-array value becomes the same short error, which parse_segment_response
// discards before trying its next form.
Result<std::vector<StudioScriptSegment>> segments_in(std::string_view text) {
    auto value = jsonio::parse(text);
    if (!value || !value->is_array())
        return fail(std::string("not an array"));
    return segments_from_json(*value);
}

// The recording's timeline when it has one, else an empty object (nothing is written).
Result<json> metadata_if_exists(const fs::path& recording) {
    // An error while checking existence counts as no timeline, so a save still goes ahead with an
    // empty object.
    std::error_code ec;
    if (!fs::exists(recording::recording_metadata_path(recording), ec))
        return json::object();
    auto loaded = recording::load_or_save_recording_metadata(recording, json::object());
    if (!loaded)
        return fail(loaded.error());
    return std::move(loaded->second);
}

// Names the private spool files of the rough-audio extraction; leftovers with this prefix are
// removed before each new extraction.
constexpr std::string_view kRoughAudioSpoolPrefix = "rough-audio-";

} // namespace

const std::string_view kAlignmentInstructions =
    "You are LumiVane's segment alignment orchestrator for studio product-tour narration. "
    "Convert one rough continuous transcript plus explicit screen-event timeline anchors into a "
    "JSON array of semantic narration segments. Preserve chronological order. Assign the rough "
    "words to the most relevant UI event window. Produce revised narration that says what is "
    "happening on screen at that segment, without adding new product facts. Return only valid "
    "JSON.";

const std::string_view kRevisionInstructions =
    "You revise rough product-tour narration for LumiVane recordings. Preserve factual meaning, "
    "remove filler words, and make it sound polished and human. The rewritten narration must "
    "stay synchronized with the original screen recording: match the rough recording duration, "
    "preserve the original narration pace, keep meaningful pauses, and align wording with "
    "visible UI bubble, marker, shortcut, slide, and remote-control events. Return only the "
    "final narration script.";

json to_json(const NarrationPrepareResult& r) {
    json out = json::object();
    out["transcript"] = r.transcript;
    out["polishedScript"] = r.polished_script;
    out["studioSegments"] = to_json(r.studio_segments);
    out["audioPath"] = r.audio_path;
    out["metadataPath"] = r.metadata_path;
    out["transcriptPath"] = r.transcript_path;
    out["polishedScriptPath"] = r.polished_script_path;
    out["studioSegmentsPath"] = r.studio_segments_path;
    out["message"] = r.message;
    out["transcriber"] = r.transcriber;
    return out;
}

json to_json(const ScriptRevisionResult& r) {
    json out = json::object();
    out["transcript"] = r.transcript;
    out["polishedScript"] = r.polished_script;
    out["studioSegments"] = to_json(r.studio_segments);
    out["transcriptPath"] = r.transcript_path;
    out["polishedScriptPath"] = r.polished_script_path;
    out["studioSegmentsPath"] = r.studio_segments_path;
    out["message"] = r.message;
    return out;
}

Result<fs::path> extract_audio_for_transcription(const fs::path& recording,
                                                 std::optional<double> seconds,
                                                 const media::Tools& tools) {
    fs::path output = recording::recording_artifact_path(recording, recording::kRoughAudio);
    // ffmpeg writes a private file beside the audio's place, which then replaces what is
    // there (a symbolic link there is replaced, never written through).
    const fs::path folder = output.parent_path();
    // Spools left by an extraction that was cut off are cleared first, so they do not pile up in
    // the take's folder.
    files::remove_abandoned_spools(folder, kRoughAudioSpoolPrefix);
    auto spool = files::SpoolFile::create(folder, kRoughAudioSpoolPrefix);
    if (!spool)
        return fail("Could not prepare the rough audio: " + spool.error());
    auto input = TRY(media::input_arguments(recording));
    // The recorder's timestamps are the take's clock (-copyts keeps them as they are).
    // aresample lays the samples out by those timestamps, not one packet after another:
    // silence from the take's start to the first packet and in every hole, wherever the
    // samples stray 20 ms from their timestamps. apad and -t carry it on to the end.
    std::vector<std::string> argv{tools.ffmpeg_program(), "-y", "-copyts"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-vn", "-af"});
    // With a known positive duration, apad pads silence past the last sample and -t cuts at that
    // duration, so the audio lasts exactly as long as the take. Without one, the audio ends where
    // the samples end.
    if (seconds && std::isfinite(*seconds) && *seconds > 0) {
        argv.insert(argv.end(), {"aresample=async=1:min_hard_comp=0.02:first_pts=0,apad", "-t",
                                 media::seconds_text(*seconds)});
    } else {
        argv.emplace_back("aresample=async=1:min_hard_comp=0.02:first_pts=0");
    }
    // Mixes down to one channel at 16 kHz, encoded as MP3 at 96 kb/s. Both the service upload and
    // read_speech_samples read this file.
    argv.insert(argv.end(), {"-ac", "1", "-ar", "16000", "-b:a", "96k", "-f", "mp3",
                             (*spool)->path().string()});
    TRY(media::run_command(argv, "FFmpeg rough-audio extraction"));
    // The spool replaces the artifact only after ffmpeg succeeds, so a failed run returns early
    // and leaves any earlier rough audio in place.
    if (auto placed = (*spool)->replace(output); !placed)
        return fail("Could not save the rough audio: " + placed.error());
    return output;
}

Result<std::vector<StudioScriptSegment>> parse_segment_response(std::string_view raw) {
    std::string text = trim_text(raw);
    // Three forms are tried in turn: a bare JSON array, an object with a segments array, and an
    // array cut out of text with code fences or prose around it.
    if (auto direct = segments_in(text))
        return direct;
    if (auto value = jsonio::parse(text);
        value && value->is_object() && value->contains("segments")) {
        const json& inner = (*value)["segments"];
        if (!inner.is_array())
            return fail(
                std::string("Could not parse studio segment mapping: \"segments\" is not an "
                            "array"));
        auto segments = segments_from_json(inner);
        if (!segments)
            return fail("Could not parse studio segment mapping: " + segments.error());
        return segments;
    }
    std::string_view rest = text;
    // Strips fences such as ```json … ```; the tagged fence is removed before the plain one, so
    // the json tag does not remain.
    while (rest.starts_with("```json"))
        rest.remove_prefix(7);
    while (rest.starts_with("```"))
        rest.remove_prefix(3);
    while (rest.ends_with("```"))
        rest.remove_suffix(3);
    std::string unfenced = trim_text(rest);
    // Takes the text from the first '[' to the last ']', so prose around the array is ignored. For
    // example, "Here: [ {...} ] Done" yields "[ {...} ]".
    auto open = unfenced.find('[');
    auto close = unfenced.rfind(']');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        if (auto inner = segments_in(std::string_view(unfenced).substr(open, close - open + 1)))
            return inner;
    }
    return fail(std::string("Script revision did not return usable timeline segments."));
}

std::string alignment_request(std::string_view transcript,
                              const std::vector<StudioScriptSegment>& initial,
                              const NarrationPacingProfile& profile) {
    // Each part is capped at its own character limit. The initial segments are serialised
    // compactly, falling back to [] when they hold text that cannot be written as JSON.
    return "Continuous rough transcript:\n\n" +
           text::first_characters(transcript, kTranscriptCharacters) +
           "\n\nSegment windows and UI events:\n\n" +
           text::first_characters(compact_or(to_json(initial), "[]"), kSegmentsCharacters) +
           "\n\nNarration pacing contract:\n\n" + pacing_contract(profile) + "\n\n" +
           kAlignmentRules;
}

std::string revision_request(std::string_view transcript, const json& metadata,
                             const NarrationPacingProfile& profile, std::optional<double> seconds) {
    // Passing `seconds` makes the timing context quote the duration the studio measured for its
    // segments rather than the metadata's.
    return "Rough transcript:\n\n" + text::first_characters(transcript, kTranscriptCharacters) +
           "\n\nTiming and screen-event context:\n\n" +
           narration_timing_context(transcript, metadata, seconds) +
           "\n\nNarration pacing contract:\n\n" + pacing_contract(profile) +
           "\n\nRecording timeline metadata for additional context:\n\n" +
           text::first_characters(compact_or(metadata, "{}"), kMetadataCharacters) + "\n\n" +
           kRevisionRules;
}

std::string responses_body(const ServiceConfig& config, std::string_view instructions,
                           std::string_view request, double temperature) {
    json body = json::object();
    // Alignment calls this with temperature 0.2 and the whole-script revision with 0.35.
    body["model"] = config.text_model;
    body["input"] = messages(instructions, request);
    body["temperature"] = temperature;
    return body.dump();
}

namespace {

http::Request text_request(std::string_view key, std::string body) {
    http::Request request;
    request.headers = {{"Authorization", bearer(key)}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

} // namespace

// Names are matched exactly after trimming, so "Service", an unknown name or no name all give
// Automatic.
Transcriber transcriber_from_name(std::optional<std::string_view> name) {
    if (!name)
        return Transcriber::Automatic;
    std::string n = trim_text(*name);
    if (n == "service")
        return Transcriber::Service;
    if (n == "local")
        return Transcriber::Local;
    return Transcriber::Automatic;
}

namespace {

constexpr std::string_view kNoAudio = "This take has no audio to transcribe.";

// The key when the service is to be used: always for Service (its error is returned),
// when one is stored for Automatic; nullopt means this computer does the work.
Result<std::optional<std::string>> service_key(platform::KeyStore& keys, Transcriber who) {
    // Local never reads the key store. Automatic falls back to local work when no key can be read,
    // while Service returns that read error.
    if (who == Transcriber::Local)
        return std::optional<std::string>();
    auto key = keys.read();
    if (key)
        return std::optional<std::string>(std::move(*key));
    if (who == Transcriber::Service)
        return fail(key.error());
    return std::optional<std::string>();
}

// The lower-case words of a text (letters, digits and apostrophes), to tell whether a
// transcript is still the one its word times belong to.
std::vector<std::string> plain_words(std::string_view text) {
    std::vector<std::string> out;
    for (auto token : split_whitespace(text)) {
        std::string w;
        // Bytes with the high bit set are kept, so letters from multi-byte UTF-8 stay inside their
        // word. Other punctuation is dropped: "Don't," becomes "don't", and a lone "..." yields
        // nothing.
        for (char c : token)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'' || (c & 0x80))
                w.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        if (!w.empty())
            out.push_back(std::move(w));
    }
    return out;
}

Result<std::string> transcribe_service(const ServiceConfig& config, std::string_view key,
                                       const fs::path& audio_path) {
    auto audio = read_file(audio_path);
    if (!audio)
        return fail("Could not read rough recording audio: " + audio.error());
    // An empty file is rejected here rather than uploaded.
    if (audio->empty())
        return fail(std::string("Rough recording audio was empty."));

    http::Request request;
    request.headers = {{"Authorization", bearer(key)}};
    request.form = {
        {"model", config.transcribe_model, std::nullopt, std::nullopt},
        {"response_format", "json", std::nullopt, std::nullopt},
        {"file", std::move(*audio), "lumivane-rough-audio.mp3", "audio/mpeg"},
    };
    json reply = TRY(exchange(config, "/v1/audio/transcriptions", std::move(request),
                              config.transcription_timeout, kTranscription));
    std::string transcript;
    // The reply must be an object with a string text field; anything else, or text that is blank
    // after trimming, fails as no text.
    if (auto text = reply.find("text");
        reply.is_object() && text != reply.end() && text->is_string())
        transcript = trim_text(text->get<std::string>());
    if (transcript.empty())
        return fail(std::string("Speech-to-text returned no text."));
    return transcript;
}

Result<LocalTranscript> transcribe_local(const fs::path& model,
                                         const std::vector<std::int16_t>& samples,
                                         const PrepareOptions& options) {
    auto recogniser = TRY(LocalRecogniser::open(model));
    // 101 is above any percentage, so the first callback always reports; later ones report only
    // when the whole percent changes.
    unsigned last = 101;
    auto progress = [&](double fraction) {
        unsigned percent = unsigned(std::clamp(fraction, 0.0, 1.0) * 100.0);
        if (options.progress && percent != last) {
            last = percent;
            options.progress("Transcribing on this computer",
                             "Transcribing on this computer: " + std::to_string(percent) + "%",
                             percent);
        }
        // Returning true lets recognition go on; this callback never stops it.
        return true;
    };
    auto local = TRY(recogniser.transcribe(samples, progress));
    // A blank result is an error, so no empty transcript or word times get saved.
    if (trim_text(local.text).empty())
        return fail(std::string(
            "No words were recognised in this take's sound. Check that the microphone was "
            "heard in the take, or write the script yourself."));
    return local;
}

} // namespace

Result<NarrationPrepareResult> prepare_recording_narration(platform::KeyStore& keys,
                                                           const ServiceConfig& config,
                                                           const fs::path& recording,
                                                           const json& metadata,
                                                           const PrepareOptions& options) {
    // The key is settled first, so a Service request without a key fails before any file is
    // touched.
    std::optional<std::string> key = TRY(service_key(keys, options.transcriber));
    fs::path scoped = TRY(recording::scoped_recording_path(recording));
    auto [metadata_path, stored_metadata] =
        TRY(recording::load_or_save_recording_metadata(scoped, metadata));
    // An unreadable take is reported by the extraction itself.
    if (auto audio = media::has_audio_stream(scoped); audio && !*audio)
        return fail(std::string(kNoAudio));
    std::optional<double> duration;
    // With no known duration, the extraction runs without padding.
    if (auto d = media::video_duration_seconds(scoped, stored_metadata))
        duration = *d;
    fs::path audio_path = TRY(extract_audio_for_transcription(scoped, duration));
    std::error_code ec;
    // A zero size and an unreadable size both count as empty audio.
    if (fs::file_size(audio_path, ec) == 0 || ec)
        return fail(std::string("Rough recording audio was empty."));
    auto samples = TRY(read_speech_samples(audio_path));
    // Audio that exists but holds no sound is reported as no audio, before any service call or
    // local recognition.
    if (!has_sound(samples))
        return fail(std::string(kNoAudio));

    fs::path words_path = recording::recording_artifact_path(scoped, kRoughTranscriptWords);
    std::string transcript;
    if (key) {
        transcript = TRY(transcribe_service(config, *key, audio_path));
        std::error_code ignored;
        // With the word times gone, place_rough_words finds none and leaves segments as they are.
        fs::remove(words_path, ignored); // they were another transcript's
    } else {
        auto local = TRY(transcribe_local(options.model, samples, options));
        transcript = trim_text(local.text);
        // The word times are saved before the transcript. place_rough_words uses them only while
        // their words still match that transcript.
        if (auto w = files::write_atomic(words_path, words_to_json(local.words).dump()); !w)
            return fail("Could not save the transcript's word times: " + w.error());
    }

    fs::path script_path = recording::recording_artifact_path(scoped, recording::kStudioScript);
    fs::path segments_path = recording::recording_artifact_path(scoped, recording::kStudioSegments);
    // An existing script and segments are returned unchanged; a missing script reads as empty.
    std::string script = read_file(script_path).value_or("");
    auto segments = read_studio_segments_if_exists(scoped);

    fs::path transcript_path =
        recording::recording_artifact_path(scoped, recording::kRoughTranscript);
    if (auto w = files::write_atomic(transcript_path, transcript); !w)
        return fail("Could not save rough transcript: " + w.error());

    return NarrationPrepareResult{
        transcript,
        script,
        std::move(segments),
        audio_path.string(),
        metadata_path.string(),
        transcript_path.string(),
        recording::display_path_if_exists(script_path),
        recording::display_path_if_exists(segments_path),
        key ? "Transcript is ready. Review it, then revise the script."
            : "Transcript is ready (made on this computer). Review it, then write or paste "
              "the narration script and press Revise.",
        key ? "service" : "local",
    };
}

void place_rough_words(std::vector<StudioScriptSegment>& segments, const fs::path& recording,
                       std::string_view transcript) {
    auto stored = read_file(recording::recording_artifact_path(recording, kRoughTranscriptWords));
    // Missing or unreadable word times, or no segments, leave the segments untouched.
    if (!stored || segments.empty())
        return;
    auto parsed = jsonio::parse(*stored);
    if (!parsed)
        return;
    auto words = words_from_json(*parsed);
    std::vector<std::string> timed;
    for (const auto& w : words)
        for (auto& p : plain_words(w.text))
            timed.push_back(std::move(p));
    // The timed words must equal the transcript word for word after plain_words. An edited
    // transcript leaves each segment's rough text as it was.
    if (timed.empty() || timed != plain_words(transcript))
        return;
    std::vector<std::string> parts(segments.size());
    for (const auto& w : words) {
        // Word times are in seconds; the midpoint in ms is (start + end) / 2 × 1000. For example,
        // a word from 1.2 to 1.6 s has its middle at 1400 ms.
        double middle_ms = (w.start + w.end) * 500.0;
        std::size_t i = 0;
        // The word goes to the first window ending after its midpoint; words past the last
        // window's end stay in the last segment, so none are lost.
        while (i + 1 < segments.size() && middle_ms >= double(segments[i].time_window.end_ms))
            ++i;
        if (!parts[i].empty())
            parts[i].push_back(' ');
        parts[i] += w.text;
    }
    // Every segment's rough text is replaced, so a window where no word fell ends up empty.
    for (std::size_t i = 0; i < segments.size(); ++i)
        segments[i].rough_transcript = parts[i];
}

namespace {

// Saves a revision beside the take: its segments, the rough transcript (when there is
// one) and the script the segments make, and answers them with `message`.
Result<ScriptRevisionResult> keep_revision(const fs::path& scoped, const std::string& transcript,
                                           std::vector<StudioScriptSegment> segments,
                                           std::string message) {
    std::string polished = studio_segments_script(segments);
    // Segments are written first. If a later write fails, the segments file is already updated.
    fs::path segments_path = TRY(write_studio_segments(scoped, segments));
    fs::path transcript_path =
        recording::recording_artifact_path(scoped, recording::kRoughTranscript);
    // An empty transcript is not written, so an earlier rough transcript file stays as it was.
    if (!transcript.empty())
        if (auto w = files::write_atomic(transcript_path, transcript); !w)
            return fail("Could not save rough transcript: " + w.error());
    fs::path script_path = recording::recording_artifact_path(scoped, recording::kStudioScript);
    if (auto w = files::write_atomic(script_path, polished); !w)
        return fail("Could not save revised script: " + w.error());
    return ScriptRevisionResult{
        transcript,           polished,
        std::move(segments),  recording::display_path_if_exists(transcript_path),
        script_path.string(), segments_path.string(),
        std::move(message)};
}

} // namespace

Result<ScriptRevisionResult>
revise_recording_narration_script(platform::KeyStore& keys, const ServiceConfig& config,
                                  const fs::path& recording, std::string_view raw_transcript,
                                  const json& metadata_arg, std::optional<std::string> pacing,
                                  std::optional<std::string> user_script, Transcriber reviser) {
    std::string transcript = trim_text(raw_transcript);
    std::optional<std::string> service = TRY(service_key(keys, reviser));
    std::string own_script = trim_text(user_script.value_or(""));
    // Without a service, the user's own script is required. With one, the user's script is not
    // used; the transcript is revised instead.
    if (!service && own_script.empty())
        return fail(std::string(
            "Without the narration service, your script is the revision: write or paste it in "
            "the narration script, then press Revise."));
    if (service && transcript.empty())
        return fail(std::string("Create or paste a transcript before revising the script."));
    fs::path scoped = TRY(recording::scoped_recording_path(recording));
    json metadata = TRY(recording::load_or_save_recording_metadata(scoped, metadata_arg)).second;
    // Unlike prepare, a duration is required here; a take whose length cannot be found fails the
    // revision.
    double duration = TRY(media::video_duration_seconds(scoped, metadata));
    const auto& profile = narration_pacing_profile(pacing);

    if (!service) {
        // The user's script over the timeline's windows, as when the service's alignment
        // is missing; the rough words go where they were spoken.
        auto segments = apply_pacing_to_segments(
            studio_segments_from_text(metadata, transcript, own_script, duration), profile);
        place_rough_words(segments, scoped, transcript);
        return keep_revision(scoped, transcript, std::move(segments),
                             "Your script is cut into timeline segments on this computer; "
                             "review them.");
    }
    const std::string& key = *service;

    // First ask for segments aligned to the timeline; whatever goes wrong there is not
    // reported, the whole-script revision below takes over.
    std::optional<std::vector<StudioScriptSegment>> result;
    {
        // The initial segments carry the timeline windows with the rough words already placed;
        // they are the alignment request's input.
        auto initial = studio_segments_from_text(metadata, transcript, "", duration);
        place_rough_words(initial, scoped, transcript);
        auto reply = exchange(
            config, "/v1/responses",
            text_request(key, responses_body(config, kAlignmentInstructions,
                                             alignment_request(transcript, initial, profile), 0.2)),
            config.text_timeout, kRevision);
        // A failed request or an unparsable reply leaves result empty, so the whole-script
        // revision runs.
        if (reply) {
            if (auto parsed = parse_segment_response(response_output_text(*reply)))
                result = normalise_studio_segments(std::move(*parsed), metadata, profile, duration);
        }
    }
    if (!result) {
        // Errors from this second request are returned, since nothing else is left to try.
        json reply = TRY(exchange(
            config, "/v1/responses",
            text_request(key, responses_body(
                                  config, kRevisionInstructions,
                                  revision_request(transcript, metadata, profile, duration), 0.35)),
            config.text_timeout, kRevision));
        std::string script = response_output_text(reply);
        if (script.empty())
            return fail(std::string("Script revision returned an empty narration script."));
        // The rewritten script is cut into the timeline's windows and paced, as for a user's own
        // script.
        result = apply_pacing_to_segments(
            studio_segments_from_text(metadata, transcript, script, duration), profile);
    }

    return keep_revision(scoped, transcript, std::move(*result),
                         "Revised script is ready for review.");
}

Result<ScriptSaveResult> save_recording_narration_script(const fs::path& recording,
                                                         std::string_view raw_script) {
    std::string script = trim_text(raw_script);
    if (script.empty())
        return fail(std::string("Paste a narration script before saving."));
    fs::path scoped = TRY(recording::scoped_recording_path(recording));
    // Saving never creates a timeline file; a take without one is cut against an empty object.
    json metadata = TRY(metadata_if_exists(scoped));
    double duration = TRY(media::video_duration_seconds(scoped, metadata));
    // No transcript is passed and the default pacing profile is used, since saving has neither.
    auto segments =
        apply_pacing_to_segments(studio_segments_from_text(metadata, "", script, duration),
                                 narration_pacing_profile(std::nullopt));
    fs::path segments_path = TRY(write_studio_segments(scoped, segments));
    fs::path script_path = recording::recording_artifact_path(scoped, recording::kStudioScript);
    // The script is saved as typed (trimmed), not rebuilt from the segments as keep_revision does.
    if (auto w = files::write_atomic(script_path, script); !w)
        return fail("Could not save narration script: " + w.error());
    return ScriptSaveResult{script, std::move(segments), script_path.string(),
                            segments_path.string(), "Script saved for this recording."};
}

} // namespace lumivane::studio
