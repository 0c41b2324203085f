#include "main/setup.hpp"

#include "main/app_config.hpp"
#include "main/window_behaviour.hpp"
#include "recording/library.hpp"
#include "settings/kept_state.hpp"
#include "studio/time_warp.hpp"

namespace lumivane::app {

std::filesystem::path kept_state_dir() {
    return settings::data_dir();
}

void run_setup(platform::WindowHost& windows, platform::EventSink& events,
               const SetupHooks& hooks) {
    const std::string main = "main";
    if (windows.exists(main)) {
        (void)windows.set_always_on_top(main, true);
        (void)set_main_window_resize_floor(windows, main, true);
    }
    if (hooks.start_remote)
        hooks.start_remote(events);
    // Spool files of saves killed half-way (the folder is not created for this).
    files::remove_abandoned_spools(recording::recordings_dir(), recording::kSpoolPrefix);
    // Working folders of time-warp renders cut off by a killed app.
    studio::remove_abandoned_render_work();
    (void)windows.register_shortcut(std::string(kCameraBubbleShortcut),
                                    [open = hooks.open_camera_bubble] {
                                        if (open)
                                            open();
                                    });
}

} // namespace lumivane::app
