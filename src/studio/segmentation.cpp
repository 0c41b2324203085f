/*
 * Cuts a take's timeline into narration windows and fills them with text. Anchor times from screen
 * events bound the windows, each script is cut into sentence units dealt out over the windows in
 * proportion to their lengths, and each window takes the earliest event inside it as its label.
 * normalise_studio_segments reuses these windows to repair a handed-in list by position, and
 * save_recording_narration_segments runs that repair against the take's measured duration before
 * writing the segments file and then the joined script.
 */
#include "studio/segmentation.hpp"

#include "core/files.hpp"
#include "media/tools.hpp"
#include "recording/library.hpp"
#include "studio/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivane::studio {

namespace {

// Returns a static empty array when the metadata is not an object or has no array under "events",
// so callers can loop without checks; the returned reference lives for the whole program.
const json& events_of(const json& metadata) {
    static const json empty = json::array();
    if (!metadata.is_object())
        return empty;
    auto it = metadata.find("events");
    if (it == metadata.end() || !it->is_array())
        return empty;
    return *it;
}

// Null when `object` is not an object or lacks the key; a value of any JSON type is returned as it
// is.
const json* field(const json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The pointer refers into the JSON value and is valid only while that value lives; null for a
// missing or non-string field.
const std::string* string_field(const json& object, std::string_view key) {
    const json* v = field(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Integer and floating JSON numbers are both accepted and returned as double.
std::optional<double> number_field(const json& object, std::string_view key) {
    const json* v = field(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

// Rounds seconds to whole milliseconds; zero, negative and NaN input all give 0 (the negated
// comparison catches NaN), and values too large for uint64 saturate at its maximum instead of
// making an out-of-range conversion.
std::uint64_t millis(double seconds) {
    double ms = std::round(seconds * 1000.0);
    if (!(ms > 0))
        return 0;
    if (ms >= 18446744073709549568.0) // (a timeline's duration is outside input)
        return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(ms);
}

} // namespace

// Recording-start and click events are not among these, so they never cut the timeline;
// segment_event_for_window still accepts recording-start as a label.
bool is_anchor_event_type(std::string_view type) {
    return type == "ui" || type == "slide" || type == "marker" || type == "remote" ||
           type == "shortcut";
}

// The list starts with 0 and the duration so the windows reach both ends of the take; event times
// come from atMs divided by 1000, and events without a string type or numeric atMs are ignored.
std::vector<double> event_anchor_seconds(const json& metadata, double duration) {
    std::vector<double> times{0.0, duration};
    for (const auto& e : events_of(metadata)) {
        const std::string* type = string_field(e, "type");
        auto at = number_field(e, "atMs");
        if (!type || !is_anchor_event_type(*type) || !at)
            continue;
        double t = *at / 1000.0;
        // Events within 0.25 s of either end are left out so no sliver window forms at the edges.
        if (t > 0.25 && t < duration - 0.25)
            times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    // After sorting, a time less than 0.45 s after the last kept one is skipped, whatever its
    // source; 0 always comes first and is kept.
    std::vector<double> kept;
    for (double t : times)
        if (kept.empty() || t - kept.back() >= 0.45)
            kept.push_back(t);
    // At 27 or more kept times, only every stride-th is kept, with stride the ceiling of size/26:
    // 60 times give stride (60+25)/26 = 3 and 20 samples (indices 0, 3, …, 57), and the duration
    // is then appended because the last sample falls short of it.
    if (kept.size() >= 27) {
        std::size_t stride = (kept.size() + 25) / 26;
        std::vector<double> thinned;
        for (std::size_t i = 0; i < kept.size(); i += stride)
            thinned.push_back(kept[i]);
        if (thinned.back() < duration)
            thinned.push_back(duration);
        kept = std::move(thinned);
    }
    return kept;
}

// Each pair of neighbouring anchors becomes a window clamped to [0, duration]; windows shorter
// than 0.08 s are dropped.
std::vector<std::pair<double, double>> segment_windows(const json& metadata, double duration) {
    auto anchors = event_anchor_seconds(metadata, duration);
    std::vector<std::pair<double, double>> windows;
    for (std::size_t i = 0; i + 1 < anchors.size(); ++i) {
        double start = std::fmax(anchors[i], 0.0);
        double end = std::fmin(anchors[i + 1], duration);
        if (end - start >= 0.08)
            windows.emplace_back(start, end);
    }
    // With no usable window one window of at least 0.1 s stands in: a zero duration gives anchors
    // {0} after the 0.45 s rule, so the result is {0, 0.1}.
    if (anchors.size() < 2 || windows.empty())
        windows = {{0.0, std::fmax(duration, 0.1)}};
    return windows;
}

// Drops the \r of each \r\n pair, then closes a unit after every newline, '.', '!', '?' or ';',
// trimming it and splitting long ones with split_long_text_unit. The result holds one string per
// window, empty where a window gets no text.
std::vector<std::string> assign_script_units_to_windows(std::string_view text,
                                                        const std::vector<double>& durations) {
    std::string normalised;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        normalised.push_back(text[i]);
    }
    std::vector<std::string> units;
    auto close_unit = [&](std::string& unit) {
        std::string trimmed = trim_text(unit);
        unit.clear();
        if (trimmed.empty())
            return;
        for (auto& piece : split_long_text_unit(trimmed))
            units.push_back(std::move(piece));
    };
    std::string current;
    for (char c : normalised) {
        current.push_back(c);
        if (c == '\n' || c == '.' || c == '!' || c == '?' || c == ';')
            close_unit(current);
    }
    close_unit(current);

    const std::size_t n = durations.size();
    std::vector<std::string> out(n);
    // No windows or no units gives n empty strings.
    if (n == 0 || units.empty())
        return out;

    // Only finite positive durations count toward the total, which is floored at 0.1 s; the word
    // count is floored at 1, so each window's share below is always defined.
    double total_seconds = 0;
    for (double d : durations)
        if (std::isfinite(d) && d > 0)
            total_seconds += d;
    total_seconds = std::fmax(total_seconds, 0.1);
    std::size_t total_words = 0;
    for (const auto& u : units)
        total_words += transcript_word_count(u);
    double words = double(std::max<std::size_t>(total_words, 1));

    auto join = [](auto first, auto last) {
        std::string s;
        for (auto it = first; it != last; ++it) {
            if (!s.empty())
                s.push_back(' ');
            s += *it;
        }
        return s;
    };

    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Once the units run out, the remaining windows stay empty.
        if (k >= units.size())
            break;
        // The last window takes every unit still left, whatever its target.
        if (i + 1 == n) {
            out[i] = join(units.begin() + long(k), units.end());
            break;
        }
        // A window's target is its share of the words, rounded and at least 1: windows of 2 s and
        // 6 s over 40 words give the first round(2/8 × 40) = 10.
        double target =
            std::fmax(1.0, std::round(std::fmax(durations[i], 0.1) / total_seconds * words));
        std::size_t windows_after = n - 1 - i;
        std::size_t first = k;
        double taken_words = 0;
        // Whole units are taken until the target is reached, each counting at least one word.
        // After its first unit, a window stops when the units left would number no more than the
        // windows after it, so later windows keep a unit each where there are enough.
        while (k < units.size()) {
            if (k > first && units.size() - k <= windows_after)
                break;
            taken_words += double(std::max<std::size_t>(transcript_word_count(units[k]), 1));
            ++k;
            if (taken_words >= target)
                break;
        }
        out[i] = join(units.begin() + long(first), units.begin() + long(k));
    }
    return out;
}

// The kind falls back to "event" and the name to the kind when the label is missing or blank; the
// detail action is appended only when non-blank and different from the name, e.g. type "ui", label
// "Save", action "click" gives "ui: Save (click)".
std::string event_anchor_label(const json& event) {
    const std::string* type = string_field(event, "type");
    std::string kind = type ? *type : "event";
    const std::string* label = string_field(event, "label");
    std::string name = label && !is_blank(*label) ? *label : kind;
    const json* detail = field(event, "detail");
    const std::string* action = detail ? string_field(*detail, "action") : nullptr;
    if (action && !is_blank(*action) && *action != name)
        return kind + ": " + name + " (" + *action + ")";
    return kind + ": " + name;
}

// Chooses the event with the smallest time in [start, end) among anchor kinds and recording-start;
// on equal times the first in the list stays, because only a strictly earlier time replaces it.
StudioSegmentEvent segment_event_for_window(const json& metadata, double start, double end) {
    const json* best = nullptr;
    double best_t = 0;
    for (const auto& e : events_of(metadata)) {
        const std::string* type = string_field(e, "type");
        auto at = number_field(e, "atMs");
        if (!type || !at || !(is_anchor_event_type(*type) || *type == "recording-start"))
            continue;
        double t = *at / 1000.0;
        if (!std::isfinite(t) || t < start || t >= end)
            continue;
        if (!best || t < best_t) {
            best = &e;
            best_t = t;
        }
    }
    if (!best)
        return {"timeline", "Natural narration beat", "none", std::nullopt};

    StudioSegmentEvent event;
    // An event is chosen only with a string type, so this pointer is not null.
    event.type = *string_field(*best, "type");
    event.label = event_anchor_label(*best);
    static const json no_detail = json::object();
    const json* d = field(*best, "detail");
    const json& detail = d ? *d : no_detail;
    // A shortcut event names its own label as the shortcut; other kinds use detail.shortcut, else
    // "none".
    if (event.type == "shortcut") {
        const std::string* label = string_field(*best, "label");
        event.shortcut_triggered = label ? *label : "shortcut";
    } else {
        const std::string* shortcut = string_field(detail, "shortcut");
        event.shortcut_triggered = shortcut ? *shortcut : "none";
    }
    // x and y each fall back to cursorX and cursorY, and coordinates are set only when both
    // resolve to numbers.
    const json* x = field(detail, "x");
    if (!x)
        x = field(detail, "cursorX");
    const json* y = field(detail, "y");
    if (!y)
        y = field(detail, "cursorY");
    if (x && y && x->is_number() && y->is_number())
        event.coordinates = StudioSegmentCoordinates{x->get<double>(), y->get<double>()};
    return event;
}

// Both texts are dealt over the same window lengths, so rough and revised parts line up by index,
// and ids and step numbers count from 1.
std::vector<StudioScriptSegment> studio_segments_from_text(const json& metadata,
                                                           std::string_view rough,
                                                           std::string_view revised,
                                                           double duration) {
    auto windows = segment_windows(metadata, duration);
    std::vector<double> lengths;
    for (const auto& [start, end] : windows)
        lengths.push_back(std::fmax(end - start, 0.1));
    auto rough_parts = assign_script_units_to_windows(rough, lengths);
    auto revised_parts = assign_script_units_to_windows(revised, lengths);

    std::vector<StudioScriptSegment> out;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        StudioScriptSegment s;
        s.id = segment_id(i + 1);
        s.step_number = i + 1;
        s.time_window = {millis(windows[i].first), millis(windows[i].second)};
        s.event = segment_event_for_window(metadata, windows[i].first, windows[i].second);
        s.rough_transcript = i < rough_parts.size() ? trim_text(rough_parts[i]) : "";
        s.revised_script = i < revised_parts.size() ? trim_text(revised_parts[i]) : "";
        out.push_back(std::move(s));
    }
    return out;
}

void clamp_segment_windows(std::vector<StudioScriptSegment>& segments, double duration) {
    if (!std::isfinite(duration) || !(duration > 0))
        return;
    const std::uint64_t end = millis(duration);
    for (auto& s : segments) {
        s.time_window.start_ms = std::min(s.time_window.start_ms, end);
        s.time_window.end_ms = std::min(s.time_window.end_ms, end);
    }
}

// The fallback is built from blank texts only to lend its windows and events by position, and it
// is returned paced when no segments are handed in.
std::vector<StudioScriptSegment>
normalise_studio_segments(std::vector<StudioScriptSegment> segments, const json& metadata,
                          const NarrationPacingProfile& profile, double duration) {
    auto fallback = studio_segments_from_text(metadata, "", "", duration);
    if (segments.empty())
        return apply_pacing_to_segments(std::move(fallback), profile);
    // The stable sort keeps the handed-in order among equal step numbers; the loop then renumbers
    // them 1..n.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.step_number < b.step_number; });
    // Clamping comes before the loop so windows emptied by it are repaired from the fallback
    // there.
    clamp_segment_windows(segments, duration);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto& s = segments[i];
        const StudioScriptSegment* f = i < fallback.size() ? &fallback[i] : nullptr;
        if (is_blank(s.id))
            s.id = segment_id(i + 1);
        s.step_number = i + 1;
        // An invalid window or blank label is taken from the fallback segment at the same
        // position; segments beyond the fallback's count keep their own.
        if (!s.time_window.valid() && f)
            s.time_window = f->time_window;
        if (is_blank(s.event.label) && f)
            s.event = f->event;
        s.revised_script = trim_text(s.revised_script);
        s.rough_transcript = trim_text(s.rough_transcript);
    }
    // Segments still without a valid window are dropped before pacing, so the final pause lands on
    // the last kept segment.
    std::erase_if(segments, [](const auto& s) { return !s.time_window.valid(); });
    return apply_pacing_to_segments(std::move(segments), profile);
}

json to_json(const ScriptSaveResult& r) {
    json j = json::object();
    j["polishedScript"] = r.polished_script;
    j["studioSegments"] = to_json(r.studio_segments);
    j["polishedScriptPath"] = r.polished_script_path;
    j["studioSegmentsPath"] = r.studio_segments_path;
    j["message"] = r.message;
    return j;
}

Result<ScriptSaveResult>
save_recording_narration_segments(const fs::path& recording,
                                  std::vector<StudioScriptSegment> segments) {
    // The duration comes from the video together with its metadata, and the saved segments are
    // always paced with the "deliberate" profile.
    fs::path scoped = TRY(recording::scoped_recording_path(recording));
    auto metadata = TRY(recording::load_or_save_recording_metadata(scoped, json::object()));
    double duration = TRY(media::video_duration_seconds(scoped, metadata.second));

    auto normalised = normalise_studio_segments(std::move(segments), metadata.second,
                                                narration_pacing_profile("deliberate"), duration);
    if (normalised.empty())
        return fail("No timeline segments are available to save.");
    std::string script = studio_segments_script(normalised);
    if (is_blank(script))
        return fail("Enter revised script text in at least one segment.");

    // The segments file is written before the script, so a failed script write leaves the new
    // segments file in place.
    fs::path segments_path = TRY(write_studio_segments(scoped, normalised));
    fs::path script_path = recording::recording_artifact_path(scoped, recording::kStudioScript);
    if (auto w = files::write_atomic(script_path, script); !w)
        return fail("Could not save narration script: " + w.error());
    return ScriptSaveResult{script, std::move(normalised), script_path.string(),
                            segments_path.string(), "Timeline script saved for this recording."};
}

} // namespace lumivane::studio
