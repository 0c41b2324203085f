/*
 * Serialises studio segments, holds the pacing profiles and applies them, and reads take files
 * with a size limit. Segments round-trip through to_json and segment_from_json with camelCase
 * keys; write_studio_segments stores them as pretty JSON at the take's segments artifact, and
 * read_studio_segments_if_exists reads them back through read_take_file, giving an empty list on
 * any failure. apply_pacing_to_segments derives each segment's rate, pause and word budget from a
 * profile picked by narration_pacing_profile.
 */
#include "studio/segments.hpp"

#include "core/files.hpp"
#include "recording/library.hpp"
#include "studio/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lumivane::studio {

namespace {

constexpr NarrationPacingProfile kCrisp{"crisp", "Crisp demo", 138, 250, 500, 750, 250};
constexpr NarrationPacingProfile kNatural{"natural", "Natural tour", 125, 350, 750, 1000, 300};
constexpr NarrationPacingProfile kTraining{"training", "Training walkthrough", 108, 550, 1200, 1500,
                                           500};
// Deliberate is also what narration_pacing_profile returns for absent or unknown names.
constexpr NarrationPacingProfile kDeliberate{"deliberate", "Deliberate tour", 116, 450, 950, 1250,
                                             400};

// Values above 32 bits record an error on the reader and give 0; the caller sees it through the
// reader's ok().
std::uint32_t read_u32(jsonio::Reader& r, std::string_view key) {
    std::uint64_t v = r.unsigned_integer(key);
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        r.set_error("StudioSegmentPacing: field `" + std::string(key) + "` is too large");
        return 0;
    }
    return std::uint32_t(v);
}

// Coordinates are optional, but when present both x and y must be numbers, and their error is
// reported before the outer reader's.
Result<StudioSegmentEvent> event_from_json(const json& value) {
    jsonio::Reader r(value, "StudioSegmentEvent");
    StudioSegmentEvent e;
    e.type = r.string("type");
    e.label = r.string("label");
    e.shortcut_triggered = r.string("shortcutTriggered");
    if (const json* c = r.opt_value("coordinates")) {
        jsonio::Reader cr(*c, "StudioSegmentCoordinates");
        StudioSegmentCoordinates xy{cr.number("x"), cr.number("y")};
        if (!cr.ok())
            return fail(cr.error());
        e.coordinates = xy;
    }
    if (!r.ok())
        return fail(r.error());
    return e;
}

} // namespace

// Pads to at least three digits: 7 gives "seg_007", 1234 gives "seg_1234".
std::string segment_id(std::size_t position) {
    std::string n = std::to_string(position);
    if (n.size() < 3)
        n.insert(0, 3 - n.size(), '0');
    return "seg_" + n;
}

json to_json(const StudioSegmentEvent& event) {
    json e = json::object();
    e["type"] = event.type;
    e["label"] = event.label;
    e["shortcutTriggered"] = event.shortcut_triggered;
    if (event.coordinates) {
        json c = json::object();
        c["x"] = event.coordinates->x;
        c["y"] = event.coordinates->y;
        e["coordinates"] = std::move(c);
    } else {
        // Missing coordinates are written as an explicit null rather than left out.
        e["coordinates"] = nullptr;
    }
    return e;
}

json to_json(const StudioScriptSegment& s) {
    json j = json::object();
    j["id"] = s.id;
    j["stepNumber"] = s.step_number;
    json w = json::object();
    w["startMs"] = s.time_window.start_ms;
    w["endMs"] = s.time_window.end_ms;
    j["timeWindow"] = std::move(w);
    j["event"] = to_json(s.event);
    j["roughTranscript"] = s.rough_transcript;
    j["revisedScript"] = s.revised_script;
    j["ttsAudioCachePath"] = s.tts_audio_cache_path;
    json p = json::object();
    p["targetWpm"] = s.pacing.target_wpm;
    p["pauseAfterMs"] = s.pacing.pause_after_ms;
    p["maxWords"] = s.pacing.max_words;
    j["pacing"] = std::move(p);
    return j;
}

json to_json(const std::vector<StudioScriptSegment>& segments) {
    json a = json::array();
    for (const auto& s : segments)
        a.push_back(to_json(s));
    return a;
}

// The required fields are all read before one ok() check; the window and event are then read with
// their own readers, and a missing pacing object leaves the struct defaults.
Result<StudioScriptSegment> segment_from_json(const json& value) {
    jsonio::Reader r(value, "StudioScriptSegment");
    StudioScriptSegment s;
    s.id = r.string("id");
    s.step_number = r.unsigned_integer("stepNumber");
    const json& window = r.value("timeWindow");
    const json& event = r.value("event");
    s.rough_transcript = r.string("roughTranscript");
    s.revised_script = r.string("revisedScript");
    s.tts_audio_cache_path = r.string("ttsAudioCachePath");
    if (!r.ok())
        return fail(r.error());

    jsonio::Reader wr(window, "StudioSegmentTimeWindow");
    s.time_window.start_ms = wr.unsigned_integer("startMs");
    s.time_window.end_ms = wr.unsigned_integer("endMs");
    if (!wr.ok())
        return fail(wr.error());

    s.event = TRY(event_from_json(event));

    if (const json* pacing = r.opt_value("pacing")) {
        jsonio::Reader pr(*pacing, "StudioSegmentPacing");
        s.pacing.target_wpm = read_u32(pr, "targetWpm");
        s.pacing.pause_after_ms = read_u32(pr, "pauseAfterMs");
        s.pacing.max_words = read_u32(pr, "maxWords");
        if (!pr.ok())
            return fail(pr.error());
    }
    return s;
}

// The first invalid item fails the whole list; no partial list is returned.
Result<std::vector<StudioScriptSegment>> segments_from_json(const json& value) {
    if (!value.is_array())
        return fail("studio segments must be a JSON array");
    std::vector<StudioScriptSegment> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        out.push_back(TRY(segment_from_json(item)));
    }
    return out;
}

// The name is trimmed and ASCII-lowercased, then matched against the id, hyphenated and spaced
// forms, e.g. " Natural Tour " selects natural.
const NarrationPacingProfile& narration_pacing_profile(std::optional<std::string_view> name) {
    std::string key = trim_text(name.value_or("deliberate"));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (key == "crisp" || key == "crisp-demo" || key == "crisp demo")
        return kCrisp;
    if (key == "natural" || key == "natural-tour" || key == "natural tour")
        return kNatural;
    if (key == "training" || key == "training-walkthrough" || key == "training walkthrough")
        return kTraining;
    return kDeliberate;
}

std::string pacing_contract(const NarrationPacingProfile& p) {
    return "Pacing profile: " + std::string(p.label) + ". Target speaking pace: about " +
           std::to_string(p.target_wpm) + " words per minute. Use roughly " +
           std::to_string(p.sentence_pause_ms) + " ms after ordinary sentence beats, " +
           std::to_string(p.action_pause_ms) + " ms after UI actions, and " +
           std::to_string(p.transition_pause_ms) +
           " ms after screen or slide transitions. Keep the words concise enough that these "
           "pauses can remain audible.";
}

// Every segment takes the profile's rate; the last always gets the final pause whatever its event,
// slide and remote get the transition pause, ui, click, marker, bubble and shortcut the action
// pause, and all other kinds the sentence pause.
std::vector<StudioScriptSegment> apply_pacing_to_segments(std::vector<StudioScriptSegment> segments,
                                                          const NarrationPacingProfile& profile) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto& s = segments[i];
        s.pacing.target_wpm = profile.target_wpm;
        const std::string& type = s.event.type;
        if (i + 1 == segments.size())
            s.pacing.pause_after_ms = profile.final_pause_ms;
        else if (type == "slide" || type == "remote")
            s.pacing.pause_after_ms = profile.transition_pause_ms;
        else if (type == "ui" || type == "click" || type == "marker" || type == "bubble" ||
                 type == "shortcut")
            s.pacing.pause_after_ms = profile.action_pause_ms;
        else
            s.pacing.pause_after_ms = profile.sentence_pause_ms;
        // A reversed window counts as 0 s. The word budget is the window length (at least 0.08 s)
        // times words per second plus 8 %, rounded up, floored at 3 and capped at uint32 max: 5 s
        // at 116 wpm gives ceil(10.44) = 11.
        const auto& w = s.time_window;
        double seconds = w.end_ms >= w.start_ms ? double(w.end_ms - w.start_ms) / 1000.0 : 0.0;
        double words =
            std::ceil(std::fmax(seconds, 0.08) * double(profile.target_wpm) / 60.0 * 1.08);
        s.pacing.max_words = std::uint32_t(std::fmax(3.0, std::fmin(words, 4294967295.0)));
    }
    return segments;
}

// Blank texts are skipped and the rest joined by blank lines, so empty segments leave no gap.
std::string studio_segments_script(const std::vector<StudioScriptSegment>& segments) {
    std::string out;
    for (const auto& s : segments) {
        std::string text = trim_text(s.revised_script);
        if (text.empty())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += text;
    }
    return out;
}

Result<fs::path> write_studio_segments(const fs::path& recording,
                                       const std::vector<StudioScriptSegment>& segments) {
    fs::path path = recording::recording_artifact_path(recording, recording::kStudioSegments);
    if (auto w = files::write_atomic(path, jsonio::pretty(to_json(segments))); !w)
        return fail("Could not save studio segments: " + w.error());
    return path;
}

// A missing, oversized, unparsable or invalid file all give an empty list, which cannot be told
// apart from a take without segments.
std::vector<StudioScriptSegment> read_studio_segments_if_exists(const fs::path& recording) {
    fs::path path = recording::recording_artifact_path(recording, recording::kStudioSegments);
    auto text = read_take_file(path, kStudioSegmentsMostBytes); // (never through links)
    if (!text)
        return {};
    auto value = jsonio::parse(*text);
    if (!value)
        return {};
    auto segments = segments_from_json(*value);
    if (!segments)
        return {};
    return std::move(*segments);
}

// Below 1 MiB the size is shown in KB with one decimal, e.g. 1536 bytes gives "1.5 KB"; from 1 MiB
// up, in MB.
std::string size_text(std::uint64_t bytes) {
    char buf[64];
    if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KB", double(bytes) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return buf;
}

// Opens without following a final symbolic link and non-blocking so the open of a FIFO or device
// does not wait, then accepts only a regular file no larger than `most` bytes.
Result<std::string> read_take_file(const fs::path& path, std::uint64_t most) {
    const std::string name = path.filename().string();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return fail("Could not read " + name + ": " + files::os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail("Could not read " + name + ": " + files::os_error(errno));
    if (!S_ISREG(st.st_mode))
        return fail("Could not read " + name + ": it is not a regular file.");
    auto too_large = [&](std::uint64_t size) -> Result<std::string> {
        return fail(name + " is " + size_text(size) + ", more than the " + size_text(most) +
                    " the studio reads of it; it was left unread.");
    };
    if (std::uint64_t(st.st_size) > most)
        return too_large(std::uint64_t(st.st_size));
    // Read up to one byte past the limit: a file that grew meanwhile is refused too.
    std::string data(std::size_t(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (true) {
        // When the buffer fills, one already past the limit means the file grew beyond it;
        // otherwise the buffer doubles, never past most + 1, so further growth is still caught. A
        // file reported as 0 bytes starts with a one-byte buffer.
        if (got == data.size()) {
            if (data.size() > most)
                return too_large(data.size());
            data.resize(std::min<std::uint64_t>(data.size() * 2, most + 1));
        }
        ssize_t r = ::read(fd.get(), data.data() + got, data.size() - got);
        if (r > 0) {
            got += std::size_t(r);
            continue;
        }
        // Interrupted reads are retried; a read of 0 ends the file.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return fail("Could not read " + name + ": " + files::os_error(errno));
        break;
    }
    data.resize(got);
    return data;
}

} // namespace lumivane::studio
