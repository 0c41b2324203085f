/*
 * Moves LumiVane's own windows out of the way while a product window is picked, and brings them
 * back afterwards. The prepare step drops the main window's always-on-top flag, closes marker
 * windows, and hides a visible cue bar and camera bubble, recording their labels in
 * ProductCaptureHiddenWindows. The finish step restores the flag and shows those labels again, so
 * the two belong around the picker in that order. The remaining commands report whether the
 * platform's product window service exists and, when it does, list windows and read one window's
 * frame.
 */
#include "tour/product_capture.hpp"

#include "platform/product_windows.hpp"
#include "tour/windows.hpp"

#include <algorithm>

namespace lumivane::tour {

using platform::WindowHost;

namespace {

const std::string kMainLabel = "main";
const std::string kMarkerPrefix = "tour-marker-";

} // namespace

Status prepare_product_capture_picker(WindowHost& host, ProductCaptureHiddenWindows& hidden) {
    if (!host.exists(kMainLabel))
        return fail("LumiVane window is not available.");
    // The work runs inside with(), which returns false only when the lock cannot be taken; that
    // case becomes the command's error.
    const bool locked = hidden.with([&](std::vector<std::string>& labels) {
        // Each step on its own: a window that cannot be changed is left as it is.
        (void)host.set_always_on_top(kMainLabel, false);
        for (const auto& label : host.labels()) {
            // This prefix also matches the marker target's label, so the target closes along with
            // the marker bubbles.
            if (label.starts_with(kMarkerPrefix))
                (void)host.close(label);
        }
        for (const std::string label : {kCueBarLabel, kCameraBubbleLabel}) {
            if (!host.exists(label))
                continue;
            auto visible = host.is_visible(label);
            // Only windows that were visible and then hidden successfully are remembered, so
            // finish never shows a window that was already hidden.
            if (!visible || !*visible || !host.hide(label))
                continue;
            // Checked for duplicates, so preparing twice before finishing still lists each window
            // once.
            if (std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(label);
        }
    });
    if (!locked)
        return fail("Could not prepare the product capture picker.");
    return {};
}

Status finish_product_capture_picker(WindowHost& host, ProductCaptureHiddenWindows& hidden) {
    if (!host.exists(kMainLabel))
        return fail("LumiVane window is not available.");
    const bool locked = hidden.with([&](std::vector<std::string>& labels) {
        (void)host.set_always_on_top(kMainLabel, true);
        for (const auto& label : labels) {
            if (host.exists(label))
                (void)host.show(label);
        }
        // Cleared even for labels whose window is gone, so a later finish shows nothing a second
        // time.
        labels.clear();
    });
    if (!locked)
        return fail("Could not finish the product capture picker.");
    return {};
}

void register_product_capture_commands(cmd::Table& table, ProductCaptureHiddenWindows& hidden) {
    // Adapts prepare or finish into a command handler bound to this table's hidden-window list; it
    // fails without a window host.
    auto on_windows = [&hidden](Status (*step)(WindowHost&, ProductCaptureHiddenWindows&)) {
        return [step, &hidden](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
            if (!ctx.services.windows)
                return fail("LumiVane window is not available.");
            TRY(step(*ctx.services.windows, hidden));
            return json(nullptr);
        };
    };
    table.add({"prepare_product_capture_picker",
               cmd::Mode::Main,
               {},
               on_windows(prepare_product_capture_picker)});
    table.add({"finish_product_capture_picker",
               cmd::Mode::Main,
               {},
               on_windows(finish_product_capture_picker)});

    // Whether this system needs LumiVane's own window picker (its web view shares a
    // whole screen), and its sentence for a refused screen capture.
    table.add({"product_capture_platform",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
                   auto* windows = ctx.services.product_windows;
                   // ownPicker is true exactly when the product window service is present, and
                   // captureBlocked is that service's text or null.
                   return json{{"ownPicker", windows != nullptr},
                               {"captureBlocked",
                                windows ? json(windows->capture_blocked_text()) : json(nullptr)}};
               }});
    // A shared lookup for the two commands below, failing where the service is absent.
    auto service = [](cmd::Context& ctx) -> Result<platform::ProductWindows*> {
        if (!ctx.services.product_windows)
            return fail("This system offers its own window picker.");
        return ctx.services.product_windows;
    };
    table.add(
        {"list_product_windows",
         cmd::Mode::Main,
         {},
         [service](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
             auto* windows = TRY(service(ctx));
             json out = json::array();
             // Each window becomes {windowId, title, appName}, and a failed listing fails the
             // whole command.
             for (const auto& w : TRY(windows->list()))
                 out.push_back({{"windowId", w.id}, {"title", w.title}, {"appName", w.app_name}});
             return out;
         }});
    table.add({"product_window_frame",
               cmd::Mode::Main,
               {{"windowId", cmd::Type::Index}},
               [service](const cmd::Args& a, cmd::Context& ctx) -> Result<json> {
                   auto* windows = TRY(service(ctx));
                   // A failed frame read is an error, while an empty frame becomes a null result.
                   auto frame = TRY(windows->frame(a.index("windowId")));
                   if (!frame)
                       return json(nullptr); // closed
                   return json{{"x", frame->x},
                               {"y", frame->y},
                               {"width", frame->width},
                               {"height", frame->height},
                               {"screenWidth", frame->screen_width},
                               {"screenHeight", frame->screen_height},
                               {"visible", frame->visible}};
               }});
}

} // namespace lumivane::tour
