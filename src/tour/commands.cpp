/*
 * Registers the tour's command groups on one table, handing each the part of the shared TourState
 * it keeps between calls; the window commands take none.
 */
#include "tour/commands.hpp"

#include "tour/windows.hpp"

namespace lumivane::tour {

void register_commands(cmd::Table& table, TourState& state) {
    register_window_commands(table);
    register_shortcut_commands(table, state.TOUR_SHORTCUTS);
    register_product_capture_commands(table, state.PRODUCT_CAPTURE_HIDDEN_WINDOWS);
    register_marker_commands(table, state.SYSTEM_CURSOR_HIDDEN, state.GUIDED_CURSOR_OVERLAY_ACTIVE);
}

} // namespace lumivane::tour
