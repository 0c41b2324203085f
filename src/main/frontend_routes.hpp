#pragma once
// How the embedded frontend and the recordings folder are served to the web pages.
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::app {

struct ServedAsset {
    std::string_view data;
    std::string mime;
};

std::string mime_type_for(std::string_view path);

// The embedded frontend file for a request path ("/" is the main page, "/sw" the
// service worker, "/src/main" the main script); nullopt when there is none.
std::optional<ServedAsset> frontend_asset(std::string_view request_path);

// The folder asset addresses are served from: the recordings folder (which may not
// exist yet).
std::filesystem::path asset_root();

// The file an asset address points at, allowed only when its canonical path lies
// inside the canonical recordings folder. `encoded_path` is the address's path with
// percent-encoding still in place.
Result<std::filesystem::path> scoped_asset_file(std::string_view encoded_path,
                                                const std::filesystem::path& recordings_root);

std::string percent_decode(std::string_view text);

// Whether a page may be granted the camera, the microphone or screen capture: only
// LumiVane's own pages may (the embedded frontend, or the loopback development server
// at its configured address when the app was started with it). `scheme` and `host`
// are the requesting page's origin as the engine reports it (lower case); `port` is -1
// when the origin has none.
bool may_capture_media(std::string_view scheme, std::string_view host, int port, bool dev_server);

// The flags LumiVane's pages need from the web engine, each added once beside the ones
// the environment sets (QTWEBENGINE_CHROMIUM_FLAGS):
// - the camera's person segmentation draws with WebGL, which the engine keeps off on
//   renderers it blocklists (every software renderer among them, as under Xvfb or a
//   remote session), so the blocklist is ignored;
// - a take is recorded while LumiVane's window is hidden, minimised, covered or docked
//   away, so the engine must not slow a page that is out of sight: Chromium aligns the
//   timers of a hidden page to one wake-up a second (and, after five minutes, one a
//   minute), lowers a hidden renderer's process priority, and treats a window that is
//   covered as hidden.
inline constexpr std::string_view kWebEngineFlags[] = {
    "--ignore-gpu-blocklist",
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
};
std::string web_engine_flags(std::string_view from_environment);

} // namespace lumivane::app
