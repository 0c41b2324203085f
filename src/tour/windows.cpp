/*
 * Builds the fixed specs for the tour's two floating windows and turns open, close, toggle,
 * position and drag requests into WindowHost calls, putting what was being attempted in front of
 * each host error. cue_bar_window and camera_bubble_window return function-local statics, so
 * command lambdas can keep a pointer to one and tell the two apart by address.
 * register_window_commands wraps every operation so that it fails with a message when the context
 * has no window host. On success it answers null, or for a toggle whether the window ended up
 * open. Positioning and dragging need the window to exist already.
 */
#include "tour/windows.hpp"

#include <algorithm>
#include <cmath>

namespace lumivane::tour {

using platform::Extent;
using platform::WindowHost;

namespace {

// Both overlays share every flag set here; only their page, title, label, sizes, start position
// and message name differ.
OverlayWindow make_overlay(const char* label, const char* page, const char* title, double width,
                           double height, double min_width, double min_height, double x, double y,
                           const char* name) {
    OverlayWindow w;
    w.spec.label = label;
    w.spec.page = page;
    w.spec.title = title;
    w.spec.width = width;
    w.spec.height = height;
    w.spec.min_width = min_width;
    w.spec.min_height = min_height;
    w.spec.x = x;
    w.spec.y = y;
    // The pages draw their own rounded chrome and handle dragging themselves.
    w.spec.decorations = false;
    w.spec.transparent = true;
    w.spec.shadow = false;
    w.spec.always_on_top = true;
    w.spec.skip_taskbar = true;
    w.spec.focused = false;
    w.name = name;
    return w;
}

// Success passes through unchanged; a failure keeps the host's reason behind the prefix, e.g.
// "Could not show Cue Bar: " followed by the reason.
Status step(Status r, const std::string& what) {
    if (!r)
        return fail(what + r.error());
    return {};
}

// Focus is only tried after show succeeds; TRY returns the first failure.
Status show_and_focus(WindowHost& host, const OverlayWindow& window) {
    const auto& label = window.spec.label;
    TRY(step(host.show(label), "Could not show " + window.name + ": "));
    TRY(step(host.focus(label), "Could not focus " + window.name + ": "));
    return {};
}

// A failed query and a query that finds no monitor are separate errors; on success the whole
// monitor is copied into out, which is what the caller goes on to use.
Result<Extent> display_of(const WindowHost& host, const std::string& label,
                          platform::Monitor& out) {
    auto monitor = host.current_monitor(label);
    if (!monitor)
        return fail("Could not read monitor: " + monitor.error());
    if (!*monitor)
        return fail("Could not find the active display.");
    out = **monitor;
    return out.size;
}

} // namespace

// Built once on first use; the reference stays valid, so the command lambdas can hold its address.
const OverlayWindow& cue_bar_window() {
    static const OverlayWindow w =
        make_overlay(kCueBarLabel, "tour-cue-bar.html", "LumiVane Cue Bar", 820, 64, 320, 54, 180,
                     36, "Cue Bar");
    return w;
}

const OverlayWindow& camera_bubble_window() {
    static const OverlayWindow w =
        make_overlay(kCameraBubbleLabel, "camera-bubble.html", "LumiVane Camera Bubble", 280, 210,
                     180, 136, 80, 80, "camera bubble");
    return w;
}

// An existing window is shown and focused; a missing one is created from its spec, which leaves it
// unfocused.
Status open_overlay(WindowHost& host, const OverlayWindow& window) {
    if (host.exists(window.spec.label))
        return show_and_focus(host, window);
    return step(host.create(window.spec), "Could not open " + window.name + ": ");
}

Status close_overlay(WindowHost& host, const OverlayWindow& window) {
    if (!host.exists(window.spec.label))
        return {};
    return step(host.close(window.spec.label), "Could not close " + window.name + ": ");
}

// Missing gives created and true; hidden gives shown and true; visible gives closed and false.
Result<bool> toggle_overlay(WindowHost& host, const OverlayWindow& window) {
    if (!host.exists(window.spec.label)) {
        TRY(open_overlay(host, window));
        return true;
    }
    auto visible = host.is_visible(window.spec.label);
    // When is_visible fails, visible is an error and this test is false, so the window falls
    // through to being closed.
    if (visible && !*visible) {
        TRY(show_and_focus(host, window));
        return true;
    }
    // Visible, or its visibility cannot be read: close it.
    TRY(close_overlay(host, window));
    return false;
}

// Any position other than exactly "bottom" places the bar at the top.
Status position_tour_cue_bar(WindowHost& host, const std::string& position) {
    const std::string label = kCueBarLabel;
    if (!host.exists(label))
        return fail("Cue Bar is not open.");
    platform::Monitor display;
    TRY(display_of(host, label, display));
    // The cue bar is borderless, so its outer size is its inner size.
    auto size = host.inner_size(label);
    if (!size)
        return fail("Could not read Cue Bar size: " + size.error());
    auto at = host.outer_position(label);
    if (!at)
        return fail("Could not read Cue Bar position: " + at.error());

    const long long dx = display.position.x, dy = display.position.y;
    const long long dw = display.size.width, dh = display.size.height;
    // The width gets a floor of 320 and is capped at the display width, so the upper clamp bound
    // below never falls under dx.
    const long long width = std::min<long long>(std::max<long long>(size->width, 320), dw);
    // Example: a display at (0,0) of 1920x1080 and an 820-wide bar at x=1500 give x = clamp(1500,
    // 0, 1100) = 1100.
    const long long x = std::clamp<long long>(at->x, dx, dx + dw - width);
    long long y = dy + 36;
    if (position == "bottom") {
        const long long height = std::max<long long>(size->height, 54);
        // Example: height 64 on a 1080-high display at y 0 gives y = 1016 - 36 = 980. With the top
        // placement y would be 36.
        y = dy + std::max<long long>(0, dh - height) - 36;
    }
    return step(host.set_position(label, {static_cast<int>(x), static_cast<int>(y)}),
                "Could not position Cue Bar: ");
}

Status start_cue_bar_drag(WindowHost& host) {
    if (!host.exists(kCueBarLabel))
        return fail("Cue Bar is not open.");
    return step(host.start_drag(kCueBarLabel), "Could not drag Cue Bar: ");
}

Status start_camera_bubble_drag(WindowHost& host) {
    if (!host.exists(kCameraBubbleLabel))
        return fail("Camera bubble is not open.");
    return step(host.start_drag(kCameraBubbleLabel), "Could not drag camera bubble: ");
}

void register_window_commands(cmd::Table& table) {
    using Operation = std::function<Result<json>(const cmd::Args&, WindowHost&)>;
    // Checks the host before each call, so the operations can take a plain WindowHost reference.
    auto on_windows = [](Operation operation) {
        return [operation](const cmd::Args& args, cmd::Context& ctx) -> Result<json> {
            if (!ctx.services.windows)
                return fail("The product tour windows need the desktop app.");
            return operation(args, *ctx.services.windows);
        };
    };
    // Maps success to JSON null and keeps the error text as it is.
    auto done = [](Status r) -> Result<json> {
        if (!r)
            return fail(r.error());
        return json(nullptr);
    };
    auto add = [&](const char* name, std::vector<cmd::Arg> args, Operation operation) {
        table.add({name, cmd::Mode::Main, std::move(args), on_windows(std::move(operation))});
    };
    // Three commands per window; which names are used follows from comparing the pointer with the
    // cue bar's static.
    for (const OverlayWindow* w : {&cue_bar_window(), &camera_bubble_window()}) {
        const bool cue = w == &cue_bar_window();
        add(cue ? "open_tour_cue_bar" : "open_camera_bubble", {},
            [w, done](const cmd::Args&, WindowHost& h) { return done(open_overlay(h, *w)); });
        add(cue ? "close_tour_cue_bar" : "close_camera_bubble", {},
            [w, done](const cmd::Args&, WindowHost& h) { return done(close_overlay(h, *w)); });
        // A toggle answers with the resulting open state instead of null.
        add(cue ? "toggle_tour_cue_bar" : "toggle_camera_bubble", {},
            [w](const cmd::Args&, WindowHost& h) -> Result<json> {
                auto open = toggle_overlay(h, *w);
                if (!open)
                    return fail(open.error());
                return json(*open);
            });
    }
    // The position string is passed through as given; it is not checked against a list here.
    add("position_tour_cue_bar", {{"position", cmd::Type::String}},
        [done](const cmd::Args& a, WindowHost& h) {
            return done(position_tour_cue_bar(h, a.str("position")));
        });
    add("start_cue_bar_drag", {},
        [done](const cmd::Args&, WindowHost& h) { return done(start_cue_bar_drag(h)); });
    add("start_camera_bubble_drag", {},
        [done](const cmd::Args&, WindowHost& h) { return done(start_camera_bubble_drag(h)); });
}

} // namespace lumivane::tour
