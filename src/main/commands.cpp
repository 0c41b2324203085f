#include "main/commands.hpp"

#include "main/floating_prompt.hpp"
#include "main/product_capture.hpp"
#include "main/tour_markers.hpp"
#include "main/tour_shortcuts.hpp"
#include "main/tour_windows.hpp"
#include "main/window_behaviour.hpp"
#include "media/commands.hpp"
#include "presenting/commands.hpp"
#include "recording/commands.hpp"
#include "remote/commands.hpp"
#include "settings/commands.hpp"
#include "studio/commands.hpp"

namespace lumivane::app {

cmd::Table build_command_table() {
    cmd::Table table;
    register_window_commands(table);
    register_floating_prompt_commands(table);
    register_tour_window_commands(table);
    register_tour_shortcut_commands(table);
    register_product_capture_commands(table);
    register_tour_marker_commands(table);
    presenting::register_commands(table);
    remote::register_commands(table);
    recording::register_commands(table);
    media::register_commands(table);
    studio::register_commands(table);
    settings::register_commands(table);
    return table;
}

} // namespace lumivane::app
