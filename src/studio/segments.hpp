#pragma once
// Studio segments: timed blocks of narration, one per window of a take's timeline, kept
// in "studio-segments.json" beside the take; and the pacing profiles that time them.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::studio {

namespace fs = std::filesystem;

struct StudioSegmentTimeWindow {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool valid() const { return end_ms > start_ms; }
    bool operator==(const StudioSegmentTimeWindow&) const = default;
};

struct StudioSegmentCoordinates {
    double x = 0;
    double y = 0;
    bool operator==(const StudioSegmentCoordinates&) const = default;
};

struct StudioSegmentEvent {
    std::string type;
    std::string label;
    std::string shortcut_triggered;
    std::optional<StudioSegmentCoordinates> coordinates;
    bool operator==(const StudioSegmentEvent&) const = default;
};

struct StudioSegmentPacing {
    std::uint32_t target_wpm = 120;
    std::uint32_t pause_after_ms = 650;
    std::uint32_t max_words = 0;
    bool operator==(const StudioSegmentPacing&) const = default;
};

struct StudioScriptSegment {
    std::string id;
    std::uint64_t step_number = 0;
    StudioSegmentTimeWindow time_window;
    StudioSegmentEvent event;
    std::string rough_transcript;
    std::string revised_script;
    std::string tts_audio_cache_path;
    StudioSegmentPacing pacing;
    bool operator==(const StudioScriptSegment&) const = default;
};

// "seg_" + the 1-based position, at least three digits.
std::string segment_id(std::size_t position);

// The one writer: every key, in record order; absent coordinates as null.
json to_json(const StudioSegmentEvent& event);
json to_json(const StudioScriptSegment& segment);
json to_json(const std::vector<StudioScriptSegment>& segments);
// The strict reader: every key required except `pacing` (and `coordinates`);
// unknown keys ignored.
Result<StudioScriptSegment> segment_from_json(const json& value);
Result<std::vector<StudioScriptSegment>> segments_from_json(const json& value);

struct NarrationPacingProfile {
    std::string_view key; // "deliberate", "natural", "training" or "crisp"
    std::string_view label;
    std::uint32_t target_wpm;
    std::uint32_t sentence_pause_ms;
    std::uint32_t action_pause_ms;
    std::uint32_t transition_pause_ms;
    std::uint32_t final_pause_ms;
};

// Looks a profile up by name (trimmed, ASCII lower-cased); anything unknown, and no
// name at all, is the Deliberate profile.
const NarrationPacingProfile& narration_pacing_profile(std::optional<std::string_view> name);

// The profile as the text service is told it: its label, the target pace and the pauses
// after sentences, UI actions and transitions.
std::string pacing_contract(const NarrationPacingProfile& profile);

// Rewrites every segment's pacing from the profile, its event and its window length.
std::vector<StudioScriptSegment> apply_pacing_to_segments(std::vector<StudioScriptSegment> segments,
                                                          const NarrationPacingProfile& profile);

// The non-blank revised texts, trimmed, joined by blank lines.
std::string studio_segments_script(const std::vector<StudioScriptSegment>& segments);

// Replaces the take's segments file (atomically); returns its path.
Result<fs::path> write_studio_segments(const fs::path& recording,
                                       const std::vector<StudioScriptSegment>& segments);
// The take's segments, or none when the file is missing, unreadable, larger than
// kStudioSegmentsMostBytes or not valid.
std::vector<StudioScriptSegment> read_studio_segments_if_exists(const fs::path& recording);

// How much the studio reads of a take's text files: far more than a take of hours needs
// (its transcript is some 100 KB), and little enough that a stray huge file costs nothing.
inline constexpr std::uint64_t kStudioTextMostBytes = 4ull << 20;      // transcript, script
inline constexpr std::uint64_t kStudioSegmentsMostBytes = 16ull << 20; // segments file
inline constexpr std::uint64_t kStudioTimelineMostBytes = 64ull << 20; // timeline.json

// A regular file of a take, read whole unless it is larger than `most` bytes (it is then
// not read at all: the error names it and its size). Never follows a link at the end of
// the path, and never waits on a pipe put there.
Result<std::string> read_take_file(const fs::path& path, std::uint64_t most);
// "12.3 MB" style.
std::string size_text(std::uint64_t bytes);

} // namespace lumivane::studio
