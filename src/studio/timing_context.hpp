#pragma once
// The timing facts of a rough take, as text for the text and speech services: how long
// it ran, how fast it was spoken, and where the screen events fell.
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumivane::studio {

// Seconds as MM:SS (rounded to whole seconds, halves away from zero).
std::string clock_text(double seconds);

// Duration, word count and rate, target length, and the recorded screen-event anchors.
// The duration is `seconds` when given (the take's duration as the studio measured it
// for its segments, so that the words asked for and the windows they go into agree),
// else the one the metadata gives.
std::string narration_timing_context(std::string_view rough_text, const json& metadata,
                                     std::optional<double> seconds = std::nullopt);

// The screen actions to pause around, or nothing when the take has none.
std::optional<std::string> tts_event_pause_context(const json& metadata);

} // namespace lumivane::studio
