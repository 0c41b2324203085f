#pragma once
// Cutting a take's timeline into studio segments: screen events become anchor times,
// consecutive anchors bound the windows, and texts are dealt out over the windows
// sentence by sentence in proportion to their lengths. The same rules repair segment
// lists handed in by the user or the text service.
#include "core/json.hpp"
#include "studio/segments.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane::studio {

// Event kinds that cut the timeline.
bool is_anchor_event_type(std::string_view type);

// 0, the duration and the anchor events' times (seconds), inside 0.25 s margins, at
// least 0.45 s apart, thinned to about 26 when there are more.
std::vector<double> event_anchor_seconds(const json& metadata, double duration);
// (start, end) in seconds for each window; never empty.
std::vector<std::pair<double, double>> segment_windows(const json& metadata, double duration);

// Deals the sentences of `text` out over windows of the given lengths (seconds).
std::vector<std::string> assign_script_units_to_windows(std::string_view text,
                                                        const std::vector<double>& durations);

// One segment per window (pacing left at its defaults for the caller to set).
std::vector<StudioScriptSegment> studio_segments_from_text(const json& metadata,
                                                           std::string_view rough,
                                                           std::string_view revised,
                                                           double duration);

// The earliest screen event inside [start, end), or the plain timeline beat.
StudioSegmentEvent segment_event_for_window(const json& metadata, double start, double end);

// "{kind}: {name}" or "{kind}: {name} ({action})".
std::string event_anchor_label(const json& event);

// Keeps every window inside a take of `duration` seconds: a window that runs past the
// end is cut there, one that starts at or after the end becomes empty (to be repaired or
// dropped). A duration that is not a positive number leaves the windows as they are.
void clamp_segment_windows(std::vector<StudioScriptSegment>& segments, double duration);

// Orders by step number, renumbers, keeps windows inside the take, repairs empty windows
// and labels from the timeline, drops what cannot be repaired, and re-paces.
std::vector<StudioScriptSegment>
normalise_studio_segments(std::vector<StudioScriptSegment> segments, const json& metadata,
                          const NarrationPacingProfile& profile, double duration);

struct ScriptSaveResult {
    std::string polished_script;
    std::vector<StudioScriptSegment> studio_segments;
    std::string polished_script_path;
    std::string studio_segments_path;
    std::string message;
};
json to_json(const ScriptSaveResult& result);

// Normalises and stores edited segments and the script they make.
Result<ScriptSaveResult>
save_recording_narration_segments(const fs::path& recording,
                                  std::vector<StudioScriptSegment> segments);

} // namespace lumivane::studio
