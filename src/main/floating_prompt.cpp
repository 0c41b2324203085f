/*
 * Opens, shows and closes the floating prompt window through a platform::WindowHost, and exposes
 * both actions as main-mode commands. Errors from the host are wrapped with a sentence that names
 * the window.
 */
#include "main/floating_prompt.hpp"

namespace lumivane::app {

platform::WindowSpec floating_prompt_spec() {
    platform::WindowSpec spec;
    spec.label = kFloatingPromptLabel;
    spec.page = "floating-prompt.html";
    spec.title = "LumiVane Floating Prompt";
    spec.width = 520;
    spec.height = 220;
    spec.min_width = 280;
    spec.min_height = 120;
    spec.always_on_top = true;
    // The window is created without focus, so the keyboard stays with the presentation.
    spec.focused = false;
    return spec;
}

Status open_floating_prompt(platform::WindowHost& host) {
    // A window under this label is shown again rather than created a second time.
    if (host.exists(kFloatingPromptLabel)) {
        if (auto shown = host.show(kFloatingPromptLabel); !shown)
            return fail("Could not show Floating Prompt: " + shown.error());
        return {};
    }
    if (auto made = host.create(floating_prompt_spec()); !made)
        return fail("Could not open Floating Prompt: " + made.error());
    return {};
}

Status close_floating_prompt(platform::WindowHost& host) {
    // Closing when no window exists counts as success.
    if (!host.exists(kFloatingPromptLabel))
        return {};
    if (auto closed = host.close(kFloatingPromptLabel); !closed)
        return fail("Could not close Floating Prompt: " + closed.error());
    return {};
}

void register_floating_prompt_commands(cmd::Table& table) {
    // Adapts a window operation into a command that ignores its arguments, returns null JSON and
    // fails when the context has no window host.
    auto command = [](Status (*operation)(platform::WindowHost&)) {
        return [operation](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
            if (!ctx.services.windows)
                return fail("The floating prompt needs the desktop app's windows.");
            if (auto r = operation(*ctx.services.windows); !r)
                return fail(r.error());
            return json(nullptr);
        };
    };
    table.add({"open_floating_prompt", cmd::Mode::Main, {}, command(open_floating_prompt)});
    table.add({"close_floating_prompt", cmd::Mode::Main, {}, command(close_floating_prompt)});
}

} // namespace lumivane::app
