/*
 * Switches the main window between its full shape and a narrow docked ribbon, and registers the
 * commands that do so. Docking stores the full window's frame position, inner size, maximised
 * state and on-top state once in a mutex-guarded MainWindowRestoreBounds. Restoring takes and
 * clears those bounds, then fits them to the current monitor. Without saved bounds, the restore
 * centres a default-sized window. The two paths change the resize floor, resizability, decorations
 * and size in nearly opposite orders.
 */
#include "main/window_behaviour.hpp"

#include <algorithm>
#include <cmath>

namespace lumivane::app {

using platform::Extent;
using platform::Point;

// Overwrites whatever is stored, always marking it saved.
void MainWindowRestoreBounds::save(Point position, Extent size, bool maximized,
                                   bool always_on_top) {
    std::lock_guard lock(mutex_);
    bounds_ = {true, position, size, maximized, always_on_top};
}

// `read` runs under the lock, so a concurrent take waits for it. A dock while already docked finds
// `saved` set and keeps the full-window bounds instead of the ribbon's.
void MainWindowRestoreBounds::save_once(const std::function<std::optional<RestoreBounds>()>& read) {
    std::lock_guard lock(mutex_);
    if (bounds_.saved)
        return;
    if (auto got = read()) {
        bounds_ = *got;
        bounds_.saved = true;
    }
}

// Only the saved flag is cleared; the other fields stay, but restored_geometry ignores them once
// `saved` is false.
RestoreBounds MainWindowRestoreBounds::take() {
    std::lock_guard lock(mutex_);
    RestoreBounds out = bounds_;
    bounds_.saved = false;
    return out;
}

namespace {

const std::string kMainLabel = "main";

// `what` ends in ": " so the host's error reads on after it.
Status step(Status r, const std::string& what) {
    if (!r)
        return fail(what + r.error());
    return {};
}

// Two failures are kept apart here: the monitor query itself failing, and the query succeeding
// without finding a monitor.
Result<platform::Monitor> display_of(const platform::WindowHost& host, const std::string& label) {
    auto monitor = host.current_monitor(label);
    if (!monitor)
        return fail("Could not read monitor: " + monitor.error());
    if (!*monitor)
        return fail("Could not find the active display.");
    return **monitor;
}

// Plain unsigned subtraction would wrap, so 30 - 80 gives 0 here, not about four billion.
unsigned saturating_sub(unsigned a, unsigned b) {
    return a > b ? a - b : 0;
}

// With no saved size, the base is the monitor minus 80, clamped to [lo, hi]. The result is never
// below 640 and otherwise at most the monitor minus the margin. For a 1920 width: clamp(1840, 960,
// 1360) = 1360, room 1880, result 1360. A 600-wide monitor still gets 640.
unsigned axis_size(unsigned monitor, unsigned margin, unsigned lo, unsigned hi, bool saved,
                   unsigned saved_size) {
    unsigned base = saved ? saved_size : std::clamp(saturating_sub(monitor, 80), lo, hi);
    unsigned room = std::max(saturating_sub(monitor, margin), 640u);
    return base < 640 ? 640 : std::min(base, room);
}

// slack is the free space left on the monitor. An unsaved window is centred, and a saved position
// is clamped into [monitor_pos, monitor_pos + slack]. For example, width 1920 and target 1360 give
// slack 560 and a centre at 280, and a saved x of -50 becomes 0. The long long arithmetic keeps
// the sums from overflowing int.
int axis_position(int monitor_pos, unsigned monitor_size, unsigned target, bool saved,
                  int saved_pos) {
    long long slack = saturating_sub(monitor_size, target);
    long long wanted = saved ? saved_pos : monitor_pos + slack / 2;
    return static_cast<int>(std::clamp<long long>(wanted, monitor_pos, monitor_pos + slack));
}

} // namespace

// Width uses margin 40 and a default range of 960–1360, height uses margin 80 and 680–860, and
// each position is computed from the size just chosen.
RestoreGeometry restored_geometry(const platform::Monitor& m, const RestoreBounds& saved) {
    RestoreGeometry g;
    g.size.width = axis_size(m.size.width, 40, 960, 1360, saved.saved, saved.size.width);
    g.size.height = axis_size(m.size.height, 80, 680, 860, saved.saved, saved.size.height);
    g.position.x =
        axis_position(m.position.x, m.size.width, g.size.width, saved.saved, saved.position.x);
    g.position.y =
        axis_position(m.position.y, m.size.height, g.size.height, saved.saved, saved.position.y);
    return g;
}

// A disabled floor passes nullopt, which removes the minimum; docking must do this before
// shrinking to a 72-point ribbon, below the 420×640 floor.
Status set_main_window_resize_floor(platform::WindowHost& host, const std::string& label,
                                    bool enabled) {
    std::optional<Extent> floor;
    if (enabled)
        floor = Extent{kResizeFloorWidth, kResizeFloorHeight};
    if (auto r = host.set_min_size(label, floor); !r)
        return fail("Could not update LumiVane resize floor: " + r.error());
    return {};
}

void set_sidecar_window_chrome(platform::WindowHost& host, const std::string& label, bool sidecar) {
    host.set_sidecar_chrome(label, sidecar);
}

void set_standard_window_buttons_visible(platform::WindowHost& host, const std::string& label,
                                         bool visible) {
    host.set_window_buttons_visible(label, visible);
}

void set_sidecar_accepts_first_mouse(platform::WindowHost& host, const std::string& label) {
    host.set_accepts_first_mouse(label);
}

// A scale below 1 counts as 1. The height in points is the monitor height less 40, clamped to
// 320–560. On a 2560×1600 monitor at scale 2: h = 560, giving height 1120, width 144 and margin
// 20; right-side x is 2560 - 20 - 144 = 2396 and y is (1600 - 1120) / 2 = 240. A ribbon taller
// than the monitor starts at its top.
SidecarGeometry sidecar_geometry(const platform::Monitor& m, const std::string& side) {
    const double s = std::max(m.scale, 1.0);
    const double h = std::clamp(m.size.height / s - 40.0, 320.0, 560.0);
    const long long margin = std::llround(10 * s);
    const long long width = std::llround(kSidecarWidth * s);
    const long long height = std::llround(s * h);
    const long long x = side == "left"
                            ? m.position.x + margin
                            : m.position.x + static_cast<long long>(m.size.width) - margin - width;
    const long long y =
        m.position.y + std::max<long long>(0, static_cast<long long>(m.size.height) - height) / 2;
    return {{static_cast<unsigned>(width), static_cast<unsigned>(height)},
            {static_cast<int>(x), static_cast<int>(y)}};
}

// The current shape is read only on the first dock. If the position or size cannot be read,
// nothing is saved; a failed maximised or on-top read counts as false. Steps run in order, and the
// first failure returns with the window partly changed.
Status dock_product_tour_sidecar(platform::WindowHost& host, MainWindowRestoreBounds& bounds,
                                 const std::string& side) {
    const std::string& label = kMainLabel;
    if (!host.exists(label))
        return fail("LumiVane window is not available.");
    bounds.save_once([&]() -> std::optional<RestoreBounds> {
        auto position = host.outer_position(label);
        auto size = host.inner_size(label);
        if (!position || !size)
            return std::nullopt;
        auto maximized = host.is_maximized(label);
        auto on_top = host.is_always_on_top(label);
        return RestoreBounds{true, *position, *size, maximized && *maximized, on_top && *on_top};
    });
    const platform::Monitor display = TRY(display_of(host, label));
    const SidecarGeometry g = sidecar_geometry(display, side);

    // A maximised window keeps its size: it leaves that state first.
    TRY(step(host.set_maximized(label, false), "Could not un-maximise LumiVane: "));
    TRY(step(host.set_decorations(label, false), "Could not hide LumiVane window controls: "));
    set_sidecar_window_chrome(host, label, true);
    set_standard_window_buttons_visible(host, label, false);
    // The floor and resizability are switched off before set_size, or the host could hold the
    // window above the ribbon size.
    TRY(set_main_window_resize_floor(host, label, false));
    TRY(step(host.set_resizable(label, false), "Could not lock LumiVane sidecar size: "));
    TRY(step(host.set_size(label, g.size), "Could not resize LumiVane sidecar: "));
    TRY(step(host.set_position(label, g.position), "Could not position LumiVane sidecar: "));
    set_sidecar_accepts_first_mouse(host, label);
    // The ribbon stays above the product window it steers, every time it docks.
    TRY(step(host.set_always_on_top(label, true), "Could not keep LumiVane sidecar on top: "));
    TRY(step(host.focus(label), "Could not focus LumiVane sidecar: "));
    return {};
}

// Only the main window is moved; a missing window is reported rather than passed to the host.
Status start_sidecar_drag(platform::WindowHost& host) {
    if (!host.exists(kMainLabel))
        return fail("LumiVane window is not available.");
    return step(host.start_drag(kMainLabel), "Could not drag LumiVane ribbon: ");
}

Status restore_lumivane_window(platform::WindowHost& host, MainWindowRestoreBounds& bounds) {
    const std::string label = "main";
    if (!host.exists(label))
        return fail("LumiVane window is not available.");
    auto monitor = host.current_monitor(label);
    if (!monitor)
        return fail("Could not read monitor: " + monitor.error());
    if (!*monitor)
        return fail("Could not find the active display.");
    // The bounds are cleared here, before any step can fail, so a restore after a failed one
    // centres a default-sized window.
    RestoreBounds saved = bounds.take();
    RestoreGeometry g = restored_geometry(**monitor, saved);
    // The window changes shape out of sight: a shown window would be drawn with its frame
    // back while still ribbon-sized (the window system applies a new size later), as a
    // narrow strip. Hidden, the flags, size and place apply at once, and it comes back
    // whole. (A failed hide only costs that look.)
    (void)host.hide(label);
    TRY(set_main_window_resize_floor(host, label, true));
    if (auto r = host.set_resizable(label, true); !r)
        return fail("Could not restore LumiVane resizing: " + r.error());
    if (auto r = host.set_size(label, g.size); !r)
        return fail("Could not resize LumiVane: " + r.error());
    if (auto r = host.set_decorations(label, true); !r)
        return fail("Could not restore LumiVane window controls: " + r.error());
    set_sidecar_window_chrome(host, label, false);
    set_standard_window_buttons_visible(host, label, true);
    if (auto r = host.set_position(label, g.position); !r)
        return fail("Could not position LumiVane: " + r.error());
    if (auto r = host.show(label); !r)
        return fail("Could not show LumiVane: " + r.error());
    // The saved position is the frame's, title bar included: placed again now that the
    // window manager has given the window its frame back.
    if (auto r = host.set_position(label, g.position); !r)
        return fail("Could not position LumiVane: " + r.error());
    // Maximising comes after the frame is placed, so a later un-maximise returns the window to its
    // saved frame.
    if (saved.maximized) {
        if (auto r = host.set_maximized(label, true); !r)
            return fail("Could not maximise LumiVane: " + r.error());
    }
    // With no saved bounds, always_on_top is false, so the window drops below the others.
    if (auto r = host.set_always_on_top(label, saved.always_on_top); !r)
        return fail("Could not restore LumiVane stacking: " + r.error());
    if (auto r = host.focus(label); !r)
        return fail("Could not focus LumiVane: " + r.error());
    return {};
}

// All three handlers capture `bounds` by reference, so the same object connects docking to the
// restore.
void register_window_commands(cmd::Table& table, MainWindowRestoreBounds& bounds) {
    table.add({"restore_lumivane_window",
               cmd::Mode::Main,
               {},
               [&bounds](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
                   TRY(restore_lumivane_window(*ctx.services.windows, bounds));
                   return json(nullptr);
               }});
    // The docked ribbon is the product tour's shape of the main window.
    auto on_windows = [](const cmd::Context& ctx) -> Result<platform::WindowHost*> {
        if (!ctx.services.windows)
            return fail("The product tour windows need the desktop app.");
        return ctx.services.windows;
    };
    table.add({"start_sidecar_drag",
               cmd::Mode::Main,
               {},
               [on_windows](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
                   TRY(start_sidecar_drag(*TRY(on_windows(ctx))));
                   return json(nullptr);
               }});
    table.add({"dock_product_tour_sidecar",
               cmd::Mode::Main,
               {{"side", cmd::Type::String}, {"guided", cmd::Type::OptBool}},
               [on_windows, &bounds](const cmd::Args& a, cmd::Context& ctx) -> Result<json> {
                   // Any side other than exactly "left" docks the ribbon at the right edge.
                   TRY(dock_product_tour_sidecar(*TRY(on_windows(ctx)), bounds, a.str("side")));
                   return json(nullptr);
               }});
}

} // namespace lumivane::app
