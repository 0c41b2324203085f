/*
 * Places and manages the tour's overlay windows around the pointer. A marker request finds the
 * display and the front-most application window under the pointer (marker_point_for_cursor), sizes
 * a square beside it (marker_frame), opens a click-through window and sends it the record, then
 * reactivates the application that was under the pointer. The marker target covers the active
 * display, CursorVisibility hides the system pointer on each active display, and
 * GuidedCursorOverlay runs a thread that moves a small drawn pointer after the real one until it
 * is switched off. register_marker_commands exposes all of this as commands that fail without the
 * window, event and pointer services.
 */
#include "tour/markers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace lumivane::tour {

using platform::Monitor;
using platform::ScreenWindow;

namespace {

const std::string kMainLabel = "main";

// Every overlay window starts from this spec; callers then set its frame, its visibility and, for
// the marker target, its focus.
platform::WindowSpec overlay_spec(std::string label, const char* page, const char* title) {
    platform::WindowSpec spec;
    spec.label = std::move(label);
    spec.page = page;
    spec.title = title;
    // Transparent pages that draw their own shapes, above every other window.
    spec.decorations = false;
    spec.transparent = true;
    spec.shadow = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.resizable = false;
    spec.focused = false;
    return spec;
}

// Prefixes a failed status with context, such as "Could not open tour marker: " followed by the
// host's error; success passes through empty.
Status step(Status r, const std::string& what) {
    if (!r)
        return fail(what + r.error());
    return {};
}

// Wall-clock milliseconds, used only to make marker window labels distinct.
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// Keys are camelCase, and the same record goes to the marker page and to the main window.
json to_json(const MarkerPoint& p) {
    json out = json::object();
    out["cursorX"] = p.cursor_x;
    out["cursorY"] = p.cursor_y;
    out["monitorX"] = p.monitor_x;
    out["monitorY"] = p.monitor_y;
    out["monitorWidth"] = p.monitor_width;
    out["monitorHeight"] = p.monitor_height;
    out["sourceX"] = p.source_x;
    out["sourceY"] = p.source_y;
    out["sourceWidth"] = p.source_width;
    out["sourceHeight"] = p.source_height;
    out["radius"] = p.radius;
    out["color"] = p.color;
    return out;
}

// Scales below 1 count as 1. Example: position (2880, 0) and size 2880 x 1800 at scale 2 give
// (1440, 0, 1440, 900).
PointRect display_in_points(const Monitor& m) {
    const double s = std::max(m.scale, 1.0);
    return {std::llround(m.position.x / s), std::llround(m.position.y / s),
            std::llround(m.size.width / s), std::llround(m.size.height / s)};
}

std::optional<PointRect> display_for_point(const std::vector<Monitor>& displays, long long x,
                                           long long y) {
    if (displays.empty())
        return std::nullopt;
    for (const auto& m : displays) {
        PointRect r = display_in_points(m);
        if (r.contains(x, y))
            return r;
    }
    // A point on no display, such as one in a gap between displays, still gets the first display,
    // so a marker can always be placed while any display exists.
    return display_in_points(displays.front());
}

// Width and height are at least 1, so a window reported with zero size still has a rectangle that
// can contain a point.
PointRect window_rect(const ScreenWindow& w) {
    return {std::llround(w.x), std::llround(w.y), std::max(1LL, std::llround(w.width)),
            std::max(1LL, std::llround(w.height))};
}

std::optional<ScreenWindow> source_window_at(const std::vector<ScreenWindow>& front_to_back,
                                             long long x, long long y) {
    // The list runs front to back, so the first window that passes the filters is the one the user
    // sees at the point.
    for (const auto& w : front_to_back) {
        // Windows outside layer 0 and any owned by LumiVane are skipped, so the tour's own
        // overlays and main window never become the source.
        if (w.layer != 0 || w.owner_name.find("LumiVane") != std::string::npos)
            continue;
        // Nearly invisible windows, and windows under 80 points in either side, are not taken as
        // the product.
        if (w.alpha < 0.05 || w.width < 80 || w.height < 80)
            continue;
        if (window_rect(w).contains(x, y))
            return w;
    }
    return std::nullopt;
}

Result<MarkerPoint> marker_point_for_cursor(platform::WindowHost& windows,
                                            platform::PointerService& pointer, int cursor_x,
                                            int cursor_y, const std::string& color, double radius) {
    if (!windows.exists(kMainLabel))
        return fail("LumiVane window is not available.");
    auto displays = windows.monitors();
    auto display = display_for_point(displays, cursor_x, cursor_y);
    if (!display)
        return fail("Could not find a display for the marker.");
    // The display is the source by default; with no qualifying window under the pointer, or when
    // the window list cannot be read, it stays the source and no error is raised.
    PointRect source = *display;
    if (auto list = pointer.windows_front_to_back()) {
        if (auto w = source_window_at(*list, cursor_x, cursor_y))
            source = window_rect(*w);
    }
    MarkerPoint p;
    p.cursor_x = cursor_x;
    p.cursor_y = cursor_y;
    // Point values are narrowed into the record's 32-bit fields.
    p.monitor_x = static_cast<std::int32_t>(display->x);
    p.monitor_y = static_cast<std::int32_t>(display->y);
    p.monitor_width = static_cast<std::uint32_t>(display->width);
    p.monitor_height = static_cast<std::uint32_t>(display->height);
    p.source_x = static_cast<std::int32_t>(source.x);
    p.source_y = static_cast<std::int32_t>(source.y);
    p.source_width = static_cast<std::uint32_t>(source.width);
    p.source_height = static_cast<std::uint32_t>(source.height);
    p.radius = radius;
    p.color = color;
    return p;
}

double clamp_marker_radius(std::optional<double> radius) {
    // Missing or non-finite radii become 72; the result is held to 2..180, so 500 gives 180 and 0
    // gives 2.
    double r = radius && std::isfinite(*radius) ? *radius : kDefaultMarkerRadius;
    return std::clamp(r, 2.0, 180.0);
}

MarkerFrame marker_frame(const MarkerPoint& p) {
    // The side is three times the radius, within 12..420, and the centre is moved right of the
    // pointer by about a quarter of the side plus 5.
    const double d = std::clamp(3 * p.radius, 12.0, 420.0);
    const double half = d / 2;
    const double offset = 0.265 * d + 5;
    const double left = p.monitor_x, top = p.monitor_y;
    const double right = left + p.monitor_width, bottom = top + p.monitor_height;
    double cx = p.cursor_x + offset;
    // If the bubble would cross the display's right edge it moves to the pointer's left. Example:
    // radius 72 on a 1440 x 900 display at (0, 0) with the pointer at (1400, 500) gives d 216,
    // half 108 and offset 62.24; the right side would end at 1570.24, so the centre becomes
    // 1337.76 and the frame starts at (1229.76, 392) with side 216.
    if (cx + half > right) {
        cx = p.cursor_x - offset;
        if (left > cx - half)
            cx = std::clamp<double>(p.cursor_x, left + half, std::max(left + half, right - half));
    }
    // Vertically there is no offset: the centre is the pointer's y, kept half a side inside the
    // top and bottom edges.
    const double cy =
        std::clamp<double>(p.cursor_y, top + half, std::max(top + half, bottom - half));
    return {cx - half, cy - half, d};
}

Status show_marker_window_without_focus(platform::WindowHost& host, const std::string& label) {
    // Ordering the window to the front without focus is tried first; if the host cannot do that, a
    // plain show is used instead.
    if (host.order_front_without_focus(label))
        return {};
    if (auto r = host.show(label); !r)
        return fail("Could not show tour marker: " + r.error());
    return {};
}

Status show_tour_marker_at(platform::WindowHost& windows, platform::EventSink& events,
                           platform::PointerService& pointer, int cursor_x, int cursor_y,
                           std::optional<std::string> color, std::optional<double> radius) {
    const std::string c = color.value_or(kDefaultMarkerColor);
    const double r = clamp_marker_radius(radius);
    // The application under the pointer is read before the marker window exists and is reactivated
    // at the end; a failed window list or activation does not fail the marker.
    std::optional<int> product_pid;
    if (auto list = pointer.windows_front_to_back()) {
        if (auto w = source_window_at(*list, cursor_x, cursor_y))
            product_pid = w->owner_pid;
    }
    MarkerPoint point = TRY(marker_point_for_cursor(windows, pointer, cursor_x, cursor_y, c, r));
    const MarkerFrame frame = marker_frame(point);

    // Labels are "tour-marker-" plus the current millisecond, stepped up until unused, so two
    // markers in the same millisecond get consecutive numbers.
    long long ms = now_ms();
    while (windows.exists("tour-marker-" + std::to_string(ms)))
        ++ms;
    auto spec = overlay_spec("tour-marker-" + std::to_string(ms), "tour-marker.html",
                             "LumiVane Tour Marker");
    spec.width = spec.height = frame.side;
    spec.x = frame.x;
    spec.y = frame.y;
    // The window is created hidden and set to ignore the mouse before it is shown, so clicks reach
    // the application beneath; a failed set_ignore_mouse is ignored.
    spec.visible = false;
    TRY(step(windows.create(spec), "Could not open tour marker: "));
    (void)windows.set_ignore_mouse(spec.label, true);
    TRY(show_marker_window_without_focus(windows, spec.label));
    const json payload = to_json(point);
    // The marker page gets the record to draw its pulse, and the main window, when it exists, gets
    // the same record as a new marker.
    events.emit_to(spec.label, "pulse-marker", payload);
    if (windows.exists(kMainLabel))
        events.emit_to(kMainLabel, "tour-marker-added", payload);
    if (product_pid)
        (void)pointer.activate_application(*product_pid);
    return {};
}

Status arm_tour_marker(platform::WindowHost& windows) {
    if (!windows.exists(kMainLabel))
        return fail("LumiVane window is not available.");
    auto monitor = windows.current_monitor(kMainLabel);
    if (!monitor)
        return fail("Could not read monitor: " + monitor.error());
    // current_monitor tells a failed read (error) apart from no display found (empty value); each
    // gets its own message.
    if (!*monitor)
        return fail("Could not find the active display.");
    const Monitor& m = **monitor;
    const std::string label = kMarkerTargetLabel;
    // An existing target is reused: it is resized and moved to the active display, shown and
    // focused, and the first failing step stops the rest.
    if (windows.exists(label)) {
        TRY(step(windows.set_size(label, m.size), "Could not size marker target: "));
        TRY(step(windows.set_position(label, m.position), "Could not position marker target: "));
        TRY(step(windows.show(label), "Could not show marker target: "));
        TRY(step(windows.focus(label), "Could not focus marker target: "));
        return {};
    }
    auto spec = overlay_spec(label, "tour-marker-target.html", "LumiVane Marker Target");
    // The window system places windows in logical units: the display's frame divided
    // by its scale.
    const double s = std::max(m.scale, 1.0);
    spec.x = m.position.x / s;
    spec.y = m.position.y / s;
    spec.width = m.size.width / s;
    spec.height = m.size.height / s;
    // Unlike the marker bubbles, the target takes the focus when it opens.
    spec.focused = true;
    return step(windows.create(spec), "Could not open marker target: ");
}

Status close_tour_marker_target(platform::WindowHost& windows) {
    // Closing a target that does not exist counts as success.
    if (!windows.exists(kMarkerTargetLabel))
        return {};
    return step(windows.close(kMarkerTargetLabel), "Could not close marker target: ");
}

Status CursorVisibility::set_hidden(platform::PointerService& pointer, bool hidden) {
    // The lock is held across the platform calls, so concurrent calls are applied one after
    // another.
    std::lock_guard lock(mutex_);
    // Asking for the current state is a no-op that touches no display.
    if (hidden_ == hidden)
        return {};
    auto displays = pointer.active_displays();
    if (!displays)
        return fail("Could not read active displays for cursor visibility: " + displays.error());
    // Applied to each active display. If one fails, hidden_ keeps its old value, so the next call
    // tries every display again, even though earlier displays may already have changed.
    for (unsigned long display : *displays) {
        if (auto r = pointer.set_cursor_visible(display, !hidden); !r)
            return fail("Could not update cursor visibility: " + r.error());
    }
    hidden_ = hidden;
    return {};
}

bool CursorVisibility::hidden() const {
    std::lock_guard lock(mutex_);
    return hidden_;
}

// State shared with the follower thread, which holds its own shared_ptr to it.
struct GuidedCursorOverlay::Shared {
    std::mutex mutex;
    bool on = false;
    std::thread follower;
};

GuidedCursorOverlay::GuidedCursorOverlay() : shared_(std::make_shared<Shared>()) {}

GuidedCursorOverlay::~GuidedCursorOverlay() {
    stop();
}

void GuidedCursorOverlay::stop() {
    // The thread is moved out under the lock and joined after the lock is released: the follower
    // takes the same lock on each turn, so joining while holding it would wait forever.
    std::thread finished;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->on = false;
        finished = std::move(shared_->follower);
    }
    if (finished.joinable())
        finished.join();
}

bool GuidedCursorOverlay::enabled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->on;
}

Status GuidedCursorOverlay::set_enabled(platform::WindowHost& windows,
                                        platform::PointerService& pointer, bool enabled) {
    std::thread finished;
    {
        std::lock_guard lock(shared_->mutex);
        // The flag is flipped under the lock before any window work, so a repeated request returns
        // at once.
        if (shared_->on == enabled)
            return {};
        shared_->on = enabled;
        if (!enabled)
            finished = std::move(shared_->follower);
    }
    const std::string label = kGuidedCursorLabel;
    if (!enabled) {
        // The follower sees the flag at its next turn; waiting for it keeps it from
        // outliving the services it uses.
        if (finished.joinable())
            finished.join();
        if (windows.exists(label))
            (void)windows.close(label);
        return {};
    }
    // The overlay is a 34-point square, created hidden at the origin, and an existing one is
    // reused.
    if (!windows.exists(label)) {
        auto spec = overlay_spec(label, "guided-cursor.html", "LumiVane Guided Cursor");
        spec.width = spec.height = 34;
        spec.x = spec.y = 0;
        spec.visible = false;
        if (auto r = windows.create(spec); !r) {
            // Left on, the flag would make every later attempt a no-op.
            std::lock_guard lock(shared_->mutex);
            shared_->on = false;
            return fail("Could not open guided cursor overlay: " + r.error());
        }
    }
    (void)windows.set_ignore_mouse(label, true);
    (void)show_marker_window_without_focus(windows, label);
    std::lock_guard lock(shared_->mutex);
    if (shared_->follower.joinable())
        shared_->follower.join(); // an earlier follower that already saw the flag off
    // The follower checks the flag at the start of each turn. About every 16 ms it reads the
    // pointer and moves the window so its corner sits 2 points above and to the left of it; a
    // failed pointer read skips that turn.
    shared_->follower = std::thread([shared = shared_, &windows, &pointer, label] {
        using namespace std::chrono_literals;
        for (;;) {
            {
                std::lock_guard guard(shared->mutex);
                if (!shared->on)
                    return;
            }
            if (auto at = pointer.location()) {
                const platform::Point corner{at->x - 2, at->y - 2};
                // Moves run on the UI thread, and the existence check there covers an overlay
                // closed between turns.
                windows.run_on_ui([&windows, label, corner] {
                    if (windows.exists(label))
                        (void)windows.set_position(label, corner);
                });
            }
            std::this_thread::sleep_for(16ms);
        }
    });
    return {};
}

void register_marker_commands(cmd::Table& table, CursorVisibility& system_cursor,
                              GuidedCursorOverlay& guided_cursor) {
    // The three services, which add has already checked are non-null before any operation runs.
    struct Need {
        platform::WindowHost* windows;
        platform::EventSink* events;
        platform::PointerService* pointer;
    };
    using Operation = std::function<Result<json>(const cmd::Args&, const Need&)>;
    // Wraps each operation in a Main-mode command that fails when any of the three services is
    // absent.
    auto add = [&table](const char* name, std::vector<cmd::Arg> args, Operation operation) {
        table.add({name, cmd::Mode::Main, std::move(args),
                   [operation](const cmd::Args& a, cmd::Context& ctx) -> Result<json> {
                       const auto& s = ctx.services;
                       if (!s.windows || !s.events || !s.pointer)
                           return fail("Tour markers and pointer services need the desktop app.");
                       return operation(a, Need{s.windows, s.events, s.pointer});
                   }});
    };
    // Turns a Status into the command's result: null on success, otherwise the error text.
    auto done = [](Status r) -> Result<json> {
        if (!r)
            return fail(r.error());
        return json(nullptr);
    };
    auto read_pointer = [](platform::PointerService& pointer) -> Result<platform::Point> {
        auto at = pointer.location();
        if (!at)
            return fail("Could not read the pointer position: " + at.error());
        return *at;
    };
    // Returns the record for the current pointer with the default colour and radius 64, without
    // opening any window.
    add("cursor_marker_position", {},
        [read_pointer](const cmd::Args&, const Need& n) -> Result<json> {
            auto at = TRY(read_pointer(*n.pointer));
            return to_json(TRY(marker_point_for_cursor(*n.windows, *n.pointer, at.x, at.y,
                                                       kDefaultMarkerColor, kCursorMarkerRadius)));
        });
    add("show_tour_marker_at",
        {{"cursorX", cmd::Type::I32},
         {"cursorY", cmd::Type::I32},
         {"color", cmd::Type::OptString},
         {"radius", cmd::Type::OptNumber}},
        [done](const cmd::Args& a, const Need& n) {
            return done(show_tour_marker_at(*n.windows, *n.events, *n.pointer, a.i32("cursorX"),
                                            a.i32("cursorY"), a.opt_str("color"),
                                            a.opt_number("radius")));
        });
    // Marks the current pointer position; the null colour and radius become the default colour and
    // 72.
    add("show_tour_marker", {},
        [done, read_pointer](const cmd::Args&, const Need& n) -> Result<json> {
            auto at = TRY(read_pointer(*n.pointer));
            return done(show_tour_marker_at(*n.windows, *n.events, *n.pointer, at.x, at.y,
                                            std::nullopt, std::nullopt));
        });
    add("arm_tour_marker", {},
        [done](const cmd::Args&, const Need& n) { return done(arm_tour_marker(*n.windows)); });
    add("close_tour_marker_target", {}, [done](const cmd::Args&, const Need& n) {
        return done(close_tour_marker_target(*n.windows));
    });
    // Markers that follow every click are switched off in this system: the call is
    // accepted and does nothing.
    add("set_click_marker_enabled",
        {{"enabled", cmd::Type::Bool},
         {"color", cmd::Type::OptString},
         {"radius", cmd::Type::OptNumber}},
        [](const cmd::Args&, const Need&) -> Result<json> { return json(nullptr); });
    // Hides or shows the system pointer through the table's shared CursorVisibility.
    add("set_system_cursor_hidden", {{"hidden", cmd::Type::Bool}},
        [done, &system_cursor](const cmd::Args& a, const Need& n) {
            return done(system_cursor.set_hidden(*n.pointer, a.boolean("hidden")));
        });
    // Switches the drawn pointer through the table's shared GuidedCursorOverlay, whose follower
    // uses these services.
    add("set_guided_cursor_overlay_enabled", {{"enabled", cmd::Type::Bool}},
        [done, &guided_cursor](const cmd::Args& a, const Need& n) {
            return done(guided_cursor.set_enabled(*n.windows, *n.pointer, a.boolean("enabled")));
        });
}

} // namespace lumivane::tour
