#pragma once
// The main window's two shapes (full window and docked sidecar) and the native
// window operations behind them, expressed over WindowHost.
#include "commands/command.hpp"
#include "platform/window_host.hpp"

#include <functional>
#include <mutex>
#include <optional>

namespace lumivane::app {

inline constexpr unsigned kResizeFloorWidth = 420;
inline constexpr unsigned kResizeFloorHeight = 640;

// The main window's outer position and inner size (physical pixels) from before it
// was docked. Reading it for a restore clears it.
struct RestoreBounds {
    bool saved = false;
    platform::Point position;
    platform::Extent size;
};

class MainWindowRestoreBounds {
  public:
    void save(platform::Point position, platform::Extent size);
    // Under the lock: when nothing is saved yet, saves what `read` returns (a read
    // that gives nothing saves nothing).
    void save_once(const std::function<std::optional<RestoreBounds>()>& read);
    // Take-once: returns the saved bounds (if any) and clears them.
    RestoreBounds take();

  private:
    std::mutex mutex_;
    RestoreBounds bounds_;
};

// Process-wide, written by the sidecar docking and consumed by the restore.
MainWindowRestoreBounds& MAIN_WINDOW_RESTORE_BOUNDS();

struct RestoreGeometry {
    platform::Extent size;
    platform::Point position;
};

// The size and position of a restored window on a monitor (physical pixels).
RestoreGeometry restored_geometry(const platform::Monitor& monitor, const RestoreBounds& saved);

Status set_main_window_resize_floor(platform::WindowHost& host, const std::string& label,
                                    bool enabled);
void set_sidecar_window_chrome(platform::WindowHost& host, const std::string& label, bool sidecar);
void set_standard_window_buttons_visible(platform::WindowHost& host, const std::string& label,
                                         bool visible);
void set_sidecar_accepts_first_mouse(platform::WindowHost& host, const std::string& label);
Status show_marker_window_without_focus(platform::WindowHost& host, const std::string& label);

// Returns from the sidecar to the full window.
Status restore_lumivane_window(platform::WindowHost& host, MainWindowRestoreBounds& bounds);

void register_window_commands(cmd::Table& table);

} // namespace lumivane::app
