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

// The main window's outer (frame) position and inner size (physical pixels) from before
// it was docked, and whether it was maximised and kept above the others. Reading it for a
// restore clears it.
struct RestoreBounds {
    bool saved = false;
    platform::Point position;
    platform::Extent size;
    bool maximized = false;
    bool always_on_top = false;
};

class MainWindowRestoreBounds {
  public:
    void save(platform::Point position, platform::Extent size, bool maximized = false,
              bool always_on_top = false);
    // Under the lock: when nothing is saved yet, saves what `read` returns (a read
    // that gives nothing saves nothing).
    void save_once(const std::function<std::optional<RestoreBounds>()>& read);
    // Take-once: returns the saved bounds (if any) and clears them.
    RestoreBounds take();

  private:
    std::mutex mutex_;
    RestoreBounds bounds_;
};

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

struct SidecarGeometry {
    platform::Extent size;    // physical pixels
    platform::Point position; // physical pixels
};

// The docked ribbon's width in points: its longest label ("Recordings") fits on a line.
inline constexpr double kSidecarWidth = 72;

// The docked ribbon on a display: kSidecarWidth points wide, at most 560 points high,
// centred vertically, 10 points from the left ("left", exactly) or right edge.
SidecarGeometry sidecar_geometry(const platform::Monitor& monitor, const std::string& side);

// Shrinks the main window into the docked ribbon (the product tour's shape), kept above
// the other windows. The first docking saves the full window in `bounds` for the restore.
Status dock_product_tour_sidecar(platform::WindowHost& host, MainWindowRestoreBounds& bounds,
                                 const std::string& side);
// The ribbon has no title bar: its grip moves the window.
Status start_sidecar_drag(platform::WindowHost& host);

// Returns from the sidecar to the full window as it was before docking: its frame where
// it was, its size, maximised or not, above the others or not.
Status restore_lumivane_window(platform::WindowHost& host, MainWindowRestoreBounds& bounds);

// The window commands, sharing `bounds` (MAIN_WINDOW_RESTORE_BOUNDS: written by the
// docking, consumed by the restore), which must outlive the table.
void register_window_commands(cmd::Table& table, MainWindowRestoreBounds& bounds);

} // namespace lumivane::app
