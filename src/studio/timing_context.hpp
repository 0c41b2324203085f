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
std::string narration_timing_context(std::string_view rough_text, const json& metadata);

// The screen actions to pause around, or nothing when the take has none.
std::optional<std::string> tts_event_pause_context(const json& metadata);

} // namespace lumivane::studio
