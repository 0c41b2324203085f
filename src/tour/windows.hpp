#pragma once
// The product tour's floating windows: the cue bar and the camera bubble, expressed over
// WindowHost.
#include "commands/command.hpp"
#include "platform/window_host.hpp"

#include <string>

namespace lumivane::tour {

inline constexpr const char* kCueBarLabel = "tour-cue-bar";
inline constexpr const char* kCameraBubbleLabel = "camera-bubble";

// One floating tour window: how it is created and the name its messages use.
struct OverlayWindow {
    platform::WindowSpec spec;
    std::string name; // "Cue Bar", "camera bubble"
};

const OverlayWindow& cue_bar_window();
const OverlayWindow& camera_bubble_window();

// Shows and focuses an existing window, or creates it (not focused).
Status open_overlay(platform::WindowHost& host, const OverlayWindow& window);
// Closes the window when it exists; no window is not an error.
Status close_overlay(platform::WindowHost& host, const OverlayWindow& window);
// True when the window is open afterwards.
Result<bool> toggle_overlay(platform::WindowHost& host, const OverlayWindow& window);

// Moves the cue bar to the top or ("bottom", exactly) the bottom of its display,
// keeping its size and, within the display, its x.
Status position_tour_cue_bar(platform::WindowHost& host, const std::string& position);

Status start_cue_bar_drag(platform::WindowHost& host);
// The bubble's title strip moves its frameless window the same way.
Status start_camera_bubble_drag(platform::WindowHost& host);

void register_window_commands(cmd::Table& table);

} // namespace lumivane::tour
