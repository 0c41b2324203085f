#pragma once
// The product tour's floating windows (cue bar and camera bubble) and the docked
// sidecar shape of the main window, expressed over WindowHost.
#include "commands/command.hpp"
#include "main/window_behaviour.hpp"
#include "platform/window_host.hpp"

#include <string>

namespace lumivane::app {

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
Status start_sidecar_drag(platform::WindowHost& host);
// The bubble's title strip moves its frameless window the same way.
Status start_camera_bubble_drag(platform::WindowHost& host);

struct SidecarGeometry {
    platform::Extent size;    // physical pixels
    platform::Point position; // physical pixels
};

// The docked ribbon on a display: 50 points wide, at most 560 points high, centred
// vertically, 10 points from the left ("left", exactly) or right edge.
SidecarGeometry sidecar_geometry(const platform::Monitor& monitor, const std::string& side);

// Shrinks the main window into the docked ribbon. The first docking saves the full
// frame in `bounds` for the restore.
Status dock_product_tour_sidecar(platform::WindowHost& host, MainWindowRestoreBounds& bounds,
                                 const std::string& side);

void register_tour_window_commands(cmd::Table& table);

} // namespace lumivane::app
