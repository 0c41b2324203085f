#pragma once
// The product tour's commands and the state they share.
#include "commands/command.hpp"
#include "tour/markers.hpp"
#include "tour/product_capture.hpp"
#include "tour/shortcuts.hpp"

namespace lumivane::tour {

// What the tour keeps between calls, one per command table: whoever builds the table
// owns it, and it must outlive the table and every call still running on it. The
// window host and pointer service handed to the commands must outlive it in turn (the
// guided pointer's follower uses them until this goes).
struct TourState {
    TourShortcutState TOUR_SHORTCUTS;
    CursorVisibility SYSTEM_CURSOR_HIDDEN;
    GuidedCursorOverlay GUIDED_CURSOR_OVERLAY_ACTIVE; // joins its follower when it goes
    ProductCaptureHiddenWindows PRODUCT_CAPTURE_HIDDEN_WINDOWS;
};

// Adds the tour's commands (windows, shortcuts, markers and pointer, product capture).
void register_commands(cmd::Table& table, TourState& state);

} // namespace lumivane::tour
