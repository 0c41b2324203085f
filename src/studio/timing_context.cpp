/*
 * Turns a take's rough transcript and its metadata timeline into plain-text timing notes for
 * prompts. Both public builders use one extractor that pulls timed events from metadata["events"]
 * and sorts them by time. Each builder then thins the anchors in its own way and caps how many it
 * lists.
 */
#include "studio/timing_context.hpp"

#include "media/tools.hpp"
#include "studio/segmentation.hpp"
#include "studio/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace lumivane::studio {

namespace {

struct Anchor {
    double seconds;
    std::string label;
};

// Events of the given kinds with a usable time, in time order (timeline order for ties).
std::vector<Anchor> anchors(const json& metadata, bool with_recording_bounds) {
    std::vector<Anchor> out;
    if (!metadata.is_object())
        return out;
    auto events = metadata.find("events");
    if (events == metadata.end() || !events->is_array())
        return out;
    for (const auto& e : *events) {
        if (!e.is_object())
            continue;
        auto type = e.find("type");
        auto at = e.find("atMs");
        // Events without a string type or a numeric atMs are skipped; they do not fail the whole
        // timeline.
        if (type == e.end() || !type->is_string() || at == e.end() || !at->is_number())
            continue;
        const auto& kind = type->get_ref<const std::string&>();
        bool wanted =
            is_anchor_event_type(kind) ||
            (with_recording_bounds && (kind == "recording-start" || kind == "recording-stop"));
        // atMs is milliseconds, so 12500 becomes 12.5 s. Negative, infinite or NaN times are
        // dropped, so every anchor prints as a real clock time.
        double t = at->get<double>() / 1000.0;
        if (!wanted || !std::isfinite(t) || t < 0)
            continue;
        out.push_back({t, event_anchor_label(e)});
    }
    // stable_sort keeps events with equal times in the order the timeline lists them.
    std::stable_sort(out.begin(), out.end(),
                     [](const Anchor& a, const Anchor& b) { return a.seconds < b.seconds; });
    return out;
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

} // namespace

std::string clock_text(double seconds) {
    // Negatives and NaN become 0, then rounding gives whole seconds. For example, 59.5 prints
    // 01:00. Minutes are not folded into hours, so 3725 s prints 62:05.
    double whole = std::round(std::fmax(seconds, 0.0));
    auto total = static_cast<unsigned long long>(whole);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", total / 60, total % 60);
    return buf;
}

std::string narration_timing_context(std::string_view rough_text, const json& metadata,
                                     std::optional<double> seconds) {
    std::size_t words = transcript_word_count(rough_text);
    std::vector<std::string> lines;
    // A given duration that is zero, negative or not finite is dropped, so the metadata's duration
    // is used instead.
    if (seconds && !(std::isfinite(*seconds) && *seconds > 0))
        seconds.reset();
    if (auto duration = seconds ? seconds : media::metadata_duration_seconds(metadata)) {
        double d = *duration;
        // The 0.01-minute floor keeps a tiny duration from dividing by zero. For example, 150
        // words over 90 s gives 100 words per minute.
        double wpm = double(words) / std::fmax(d / 60.0, 0.01);
        // The target band is the word count ±8%, rounded, so 250 words gives 230-270.
        long long low = std::llround(double(words) * 0.92);
        long long high = std::llround(double(words) * 1.08);
        lines.push_back("Rough recording duration: " + clock_text(d) + " (" + fixed(d, 1) +
                        " seconds).");
        lines.push_back("Rough transcript length: " + std::to_string(words) +
                        " words; estimated rough narration speed: " + fixed(wpm, 0) +
                        " words per minute.");
        lines.push_back("Target revised script length: stay close to " + std::to_string(words) +
                        " words, ideally " + std::to_string(low) + "-" + std::to_string(high) +
                        " words, unless the transcript is clearly inaccurate.");
    } else {
        lines.push_back("Rough transcript length: " + std::to_string(words) + " words.");
        lines.push_back(
            "Recording duration was unavailable; preserve roughly the same word count and "
            "pause pattern as the rough transcript.");
    }

    std::vector<Anchor> kept;
    for (auto& a : anchors(metadata, true)) {
        // Drops an anchor that repeats the last kept label within 0.25 s; different labels at one
        // moment all stay.
        if (!kept.empty() && kept.back().label == a.label && a.seconds - kept.back().seconds < 0.25)
            continue;
        kept.push_back(std::move(a));
    }
    if (!kept.empty()) {
        lines.push_back("Recorded screen-event anchors to respect:");
        for (std::size_t i = 0; i < kept.size() && i < 80; ++i)
            lines.push_back("- " + clock_text(kept[i].seconds) + ": " + kept[i].label);
    }

    std::string out;
    for (const auto& l : lines) {
        if (!out.empty())
            out.push_back('\n');
        out += l;
    }
    return out;
}

std::optional<std::string> tts_event_pause_context(const json& metadata) {
    std::vector<Anchor> kept;
    for (auto& a : anchors(metadata, false)) {
        // Any anchor within 0.45 s of the last kept one is dropped, whatever its label. Events 0.2
        // s apart therefore keep every third.
        if (!kept.empty() && a.seconds - kept.back().seconds < 0.45)
            continue;
        kept.push_back(std::move(a));
    }
    if (kept.empty())
        return std::nullopt;
    std::string out = "Screen action timing anchors for vocal pauses:";
    for (std::size_t i = 0; i < kept.size() && i < 32; ++i)
        out += "\n- Around " + clock_text(kept[i].seconds) + ": " + kept[i].label;
    return out;
}

} // namespace lumivane::studio
