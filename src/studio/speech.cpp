/*
 * Produces narration audio either from the speech service over HTTP or from the platform's system
 * speech, and prepares the text and instructions that studio narration sends.
 * synthesize_script_speech picks the voice from a menu selection, tries the service when a key can
 * be read, and otherwise falls back to the system voice with a message saying why.
 * split_tts_chunks packs paragraphs, or the sentences of an over-long paragraph, into pieces of a
 * given size, and studio_tts_instructions assembles the style, pacing contract and timing text.
 */
#include "studio/speech.hpp"

#include "core/pace.hpp"
#include "core/text.hpp"
#include "studio/segments.hpp"
#include "studio/text.hpp"
#include "studio/timing_context.hpp"
#include "studio/transcript.hpp"

#include <algorithm>

namespace lumivane::studio {

// normalize_openai_tts_voice matches these exactly and case-sensitively; any other name becomes
// kDefaultServiceVoice.
const std::vector<std::string_view> kServiceVoices = {
    "alloy", "ash",  "ballad",  "coral", "echo",  "fable", "onyx",
    "nova",  "sage", "shimmer", "verse", "marin", "cedar",
};

const std::string_view kReadAloudInstructions =
    "Read like a calm, confident human presenter. Keep the delivery smooth and natural.";

json to_json(const ScriptSpeechResult& r) {
    json out = json::object();
    out["mimeType"] = r.mime_type;
    // Held as bytes, not as a JSON value per byte (which costs some sixteen times the
    // audio's size); written out as the usual array of byte values.
    out["data"] = json::binary(json::binary_t::container_type(r.data.begin(), r.data.end()));
    out["provider"] = r.provider;
    out["voice"] = r.voice;
    out["message"] = r.message;
    return out;
}

// Example: "nova" stays "nova", while "Nova" or "nova " become "coral", so callers trim first.
std::string normalize_openai_tts_voice(std::string_view name) {
    if (std::find(kServiceVoices.begin(), kServiceVoices.end(), name) != kServiceVoices.end())
        return std::string(name);
    return std::string(kDefaultServiceVoice);
}

std::string voice_from_selection(std::string_view selection) {
    // "openai: nova " loses its prefix and is trimmed to "nova"; a selection without the prefix is
    // trimmed and matched as it stands.
    if (selection.size() > 6 && selection.starts_with("openai:"))
        selection.remove_prefix(7);
    return normalize_openai_tts_voice(trim_text(selection));
}

double speech_speed(std::optional<std::uint32_t> rate) {
    if (!rate)
        return 1.0;
    // The rate is held to 95…190 before the division and the quotient to 0.72…1.16, so a rate of
    // 60 is read as 95 and 400 as 190; no rate at all gives 1.0.
    double limited = std::clamp<std::uint32_t>(*rate, 95, 190);
    return std::clamp(limited / double(kDefaultWordsPerMinute), 0.72, 1.16);
}

Result<ScriptSpeechResult> synthesize_with_openai_tts_instructions(
    const ServiceConfig& config, std::string_view key, std::string_view text,
    std::string_view voice, std::string_view instructions, std::optional<std::uint32_t> rate) {
    auto url = service_url(config, "/v1/audio/speech");
    if (!url)
        return fail("Could not prepare the speech request: " + url.error());
    json body = json::object();
    body["model"] = config.speech_model;
    body["voice"] = voice;
    // Text beyond kSpeechInputCharacters characters is dropped from this request, not sent in a
    // second one.
    body["input"] = text::first_characters(text, kSpeechInputCharacters);
    body["instructions"] = instructions;
    body["response_format"] = "mp3";
    body["speed"] = speech_speed(rate);
    http::Request request;
    request.url = *url;
    request.headers = {{"authorization", bearer(key)}, {"content-type", "application/json"}};
    try {
        // Serialising can throw; catching it turns the failure into the same prepare error as the
        // others.
        request.body = body.dump();
    } catch (const std::exception& e) {
        return fail("Could not prepare the speech request: " + std::string(e.what()));
    }
    request.max_redirects = 3;
    // max_body caps the accepted audio at kMaxSpeechAnswerBytes; the timeouts come from the
    // settings, not from the call.
    request.max_body = kMaxSpeechAnswerBytes;
    request.connect_timeout = config.connect_timeout;
    request.timeout = config.speech_timeout;

    auto response = http::post(request);
    if (!response) {
        const auto& e = response.error();
        // Each transport stage gets its own wording, so a bad request, an unreachable service and
        // a broken reply read differently to the user.
        switch (e.stage) {
        case http::Stage::Prepare:
            return fail("Could not prepare the speech request: " + e.message);
        case http::Stage::Send:
            return fail("Could not reach the speech service: " + e.message);
        case http::Stage::Read:
            return fail("Could not read the speech response: " + e.message);
        }
    }
    if (!response->success()) {
        // The error body is decoded lossily as UTF-8 and trimmed, and it is appended to the status
        // only when something is left.
        std::string detail = text::trim(text::utf8_lossy(response->body));
        if (detail.empty())
            return fail("Speech service returned HTTP " + response->status_text + ".");
        return fail("Speech service returned HTTP " + response->status_text + ": " + detail);
    }
    // A successful status with no bytes still counts as failure, so callers never receive empty
    // audio.
    if (response->body.empty())
        return fail(std::string("Speech service returned an empty audio file."));
    return ScriptSpeechResult{"audio/mpeg", std::move(response->body), "openai", std::string(voice),
                              "Using studio voice " + std::string(voice) + "."};
}

Result<ScriptSpeechResult> synthesize_with_apple_say(platform::SystemSpeech& speech,
                                                     std::string_view text,
                                                     std::optional<std::uint32_t> rate,
                                                     std::string_view voice,
                                                     std::optional<std::string> message) {
    auto audio = TRY(speech.synthesize(text, rate, voice));
    return ScriptSpeechResult{
        std::move(audio.mime_type), std::move(audio.data), "apple", std::move(audio.voice),
        message ? *message : "Using local " + speech.texts().local + " text-to-speech fallback."};
}

Result<ScriptSpeechResult>
synthesize_script_speech(platform::KeyStore* keys, platform::SystemSpeech& speech,
                         const ServiceConfig& config, std::string_view raw_text,
                         std::optional<std::uint32_t> rate, std::optional<std::string> voice) {
    std::string text = trim_text(raw_text);
    if (text.empty())
        return fail(std::string("No script text is available to read aloud."));
    // With no voice, the service voice coral is used. A selection like "apple: name" goes to the
    // system voice "name" with the default message and makes no service call.
    std::string selection = trim_text(voice.value_or("openai:coral"));
    if (selection.starts_with("apple:"))
        return synthesize_with_apple_say(
            speech, text, rate, trim_text(std::string_view(selection).substr(6)), std::nullopt);
    std::string_view name = selection;
    if (name.starts_with("openai:"))
        name.remove_prefix(7);
    std::string service_voice = normalize_openai_tts_voice(trim_text(name));

    const std::string local = speech.texts().local;
    auto key = keys ? keys->read() : Result<std::string>(fail(std::string("no key store")));
    // Without a key, whether the store is null or cannot be read, a fixed system voice is used
    // rather than the chosen service voice, and the message says why.
    if (!key)
        return synthesize_with_apple_say(speech, text, rate, "Samantha",
                                         "No narration key found, so LumiVane used local " + local +
                                             " speech.");
    auto spoken = synthesize_with_openai_tts_instructions(config, *key, text, service_voice,
                                                          kReadAloudInstructions, rate);
    if (spoken)
        return spoken;
    // A service failure also falls back, carrying the service's error text in the message; only a
    // failure of system speech reaches the caller as an error.
    return synthesize_with_apple_say(speech, text, rate, "Samantha",
                                     "Studio voice failed, so LumiVane used local " + local +
                                         " speech: " + spoken.error());
}

namespace {

// Sentences end after ".", "!" or "?" and at the end; trimmed, empty ones skipped.
std::vector<std::string> sentences(std::string_view paragraph) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Running to i == size treats the end as a sentence end, so a last sentence without
    // punctuation is kept, and punctuation stays with its sentence: "Open it. Click Save" gives
    // "Open it." and "Click Save".
    for (std::size_t i = 0; i <= paragraph.size(); ++i) {
        if (i == paragraph.size() || paragraph[i] == '.' || paragraph[i] == '!' ||
            paragraph[i] == '?') {
            std::size_t end = i == paragraph.size() ? i : i + 1;
            std::string s = trim_text(paragraph.substr(start, end - start));
            if (!s.empty())
                out.push_back(std::move(s));
            start = end;
        }
    }
    return out;
}

} // namespace

std::vector<std::string> split_tts_chunks(std::string_view text, std::size_t max) {
    std::vector<std::string> chunks;
    std::string current;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find("\n\n", start);
        std::string paragraph =
            trim_text(text.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? text.size() + 1 : end + 2;
        if (paragraph.empty())
            continue;
        // Paragraphs are packed into the current chunk joined by a blank line (2 bytes). Example
        // with max 10: "aaaa", "bbbb", "cc" give "aaaa\n\nbbbb" (exactly 10) and then "cc", since
        // 10 + 2 + 2 exceeds 10.
        if (!current.empty() && current.size() + 2 + paragraph.size() > max) {
            chunks.push_back(std::move(current));
            current.clear();
        }
        // The check above always trips for an over-long paragraph, so the pending chunk is emptied
        // first. The paragraph is then split into sentences joined by single spaces, and its
        // pieces never merge with the next paragraph.
        if (paragraph.size() > max) {
            std::string gathered;
            for (auto& sentence : sentences(paragraph)) {
                if (!gathered.empty() && gathered.size() + 1 + sentence.size() > max) {
                    chunks.push_back(std::move(gathered));
                    gathered.clear();
                }
                if (!gathered.empty())
                    gathered += " ";
                gathered += sentence;
            }
            if (!gathered.empty())
                chunks.push_back(std::move(gathered));
            continue;
        }
        if (!current.empty())
            current += "\n\n";
        current += paragraph;
    }
    if (!current.empty())
        chunks.push_back(std::move(current));
    return chunks;
}

std::string studio_tts_instructions(std::optional<std::string_view> style, std::string_view script,
                                    const json& metadata, std::optional<std::string_view> pacing,
                                    std::optional<double> seconds) {
    std::string style_line = "Narration style: calm executive product walkthrough.";
    // A blank style keeps the default line; a given style is trimmed and gets a closing period.
    if (style && !trim_text(*style).empty())
        style_line = "Narration style: " + trim_text(*style) + ".";
    // narration_pacing_profile falls back to the Deliberate profile for unknown or absent pacing
    // names.
    std::string pacing_line = pacing_contract(narration_pacing_profile(pacing));
    // The event pause section is empty when tts_event_pause_context has nothing for the metadata.
    return "Read like a polished studio narrator for a product walkthrough. " + style_line +
           "\nKeep the delivery natural, clear, and confident.\n"
           "Do not drag words out, over-enunciate, or speak as if explaining to a beginner.\n"
           "Use the requested product-tour pacing; LumiVane also adds exact timeline pauses "
           "during video assembly.\n"
           "Honor commas, periods, and paragraph breaks with audible breathing room.\n"
           "Pause briefly around moments where bubbles, markers, shortcuts, slides, or UI events "
           "occur so the viewer can see the on-screen action.\n"
           "Avoid compressing multiple UI actions into one fast sentence.\n"
           "\n"
           "Pacing contract:\n" +
           pacing_line + "\n\nTiming target:\n" +
           narration_timing_context(script, metadata, seconds) + "\n\n" +
           tts_event_pause_context(metadata).value_or("");
}

} // namespace lumivane::studio
