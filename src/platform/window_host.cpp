/*
 * Gives the headless host's two failing calls their sentences; the spec and the handler are
 * ignored.
 */
#include "platform/window_host.hpp"

namespace lumivane::platform {

Status HeadlessWindowHost::create(const WindowSpec& spec) {
    return fail("LumiVane is running without windows (command-line invocation)");
}

Status HeadlessWindowHost::register_shortcut(const std::string&, std::function<void()>) {
    return fail("global shortcuts need the LumiVane window");
}

} // namespace lumivane::platform
