/*
 * Fixed product constants, the development server's address and the main window's spec, all usable
 * at compile time except the spec builder.
 */
#pragma once
// The fixed application configuration.
#include "platform/window_host.hpp"

#include <string_view>

namespace lumivane::app {

inline constexpr std::string_view kProductName = "LumiVane";
// LUMIVANE_VERSION is not defined here, so the build must define it as a string literal.
inline constexpr std::string_view kVersion = LUMIVANE_VERSION;
inline constexpr std::string_view kBundleIdentifier = "io.lumivane.desktop";
inline constexpr std::string_view kCameraBubbleShortcut = "CommandOrControl+Shift+B";
inline constexpr int kDevServerPort = 5173;
inline constexpr std::string_view kDevServerHost = "127.0.0.1";
// The embedded frontend's address: "lumivane://localhost/{page}".
inline constexpr std::string_view kOwnPageScheme = "lumivane";
inline constexpr std::string_view kOwnPageHost = "localhost";
inline constexpr std::string_view kStartupFailure =
    "failed to initialize LumiVane native system engine";

// The one configured window.
inline platform::WindowSpec main_window_spec() {
    platform::WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    spec.title = "LumiVane";
    spec.width = 1360;
    spec.height = 860;
    spec.min_width = 420;
    spec.min_height = 640;
    // The main window is created above other windows, resizable, decorated, visible and focused,
    // and cannot shrink below 420 x 640.
    spec.always_on_top = true;
    spec.decorations = true;
    spec.resizable = true;
    spec.visible = true;
    spec.focused = true;
    return spec;
}

} // namespace lumivane::app
