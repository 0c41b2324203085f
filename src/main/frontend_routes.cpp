/*
 * Finds embedded frontend files for request paths and gives each one a content type. It also
 * confines percent-encoded asset addresses to the canonical recordings folder, decides which page
 * origins may capture media, and merges the web engine flags the pages need into those set by the
 * environment. frontend_asset relies on mime_type_for, and scoped_asset_file decodes with
 * percent_decode before it resolves any path.
 */
#include "main/frontend_routes.hpp"

#include "core/text.hpp"
#include "main/app_config.hpp"
#include "recording/library.hpp"

#include "frontend_assets.hpp"

namespace lumivane::app {

namespace fs = std::filesystem;

// The extension is whatever follows the last dot, compared case by case, so "clip.PNG" and a name
// with no dot both get application/octet-stream.
std::string mime_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    if (ext == "html")
        return "text/html";
    if (ext == "js" || ext == "mjs")
        return "text/javascript";
    if (ext == "css")
        return "text/css";
    if (ext == "png")
        return "image/png";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "webmanifest")
        return "application/manifest+json";
    if (ext == "json")
        return "application/json";
    if (ext == "wasm")
        return "application/wasm";
    if (ext == "webm")
        return "video/webm";
    if (ext == "mp4" || ext == "mov")
        return "video/mp4";
    if (ext == "m4a")
        return "audio/mp4";
    if (ext == "mp3")
        return "audio/mpeg";
    if (ext == "wav")
        return "audio/wav";
    if (ext == "txt" || ext == "md")
        return "text/plain";
    return "application/octet-stream";
}

std::optional<ServedAsset> frontend_asset(std::string_view request_path) {
    // The query and fragment are cut off before the lookup, so "/?tab=2" becomes "/" and then
    // "/index.html".
    auto q = request_path.find_first_of("?#");
    std::string path(request_path.substr(0, q));
    if (path.empty() || path == "/")
        path = "/index.html";
    if (path == "/sw")
        path = "/sw.js";
    if (auto data = frontend::asset(path))
        return ServedAsset{*data, mime_type_for(path)};
    // Scripts may be addressed without their extension ("/src/main").
    if (auto data = frontend::asset(path + ".js"))
        return ServedAsset{*data, "text/javascript"};
    // This is reached only when neither the exact path nor the path with ".js" added is embedded.
    return std::nullopt;
}

// A '%' is decoded only when two characters follow it and hex_byte accepts them, so "a%2Fb" gives
// "a/b" while "%zz" or a trailing "%4" is copied as it stands; a decoded byte may be NUL.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::optional<char> byte;
        if (text[i] == '%' && i + 2 < text.size())
            byte = text::hex_byte(text[i + 1], text[i + 2]);
        if (byte) {
            out.push_back(*byte);
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

fs::path asset_root() {
    return recording::recordings_dir();
}

// Both paths are canonicalised, which resolves ".." and symlinks and requires the file to exist.
// The check then compares whole components: root /r with /r/a.webm exhausts root, so the file is
// allowed; /rx/a differs at "rx" versus "r", so it is refused. The root folder itself and anything
// that is not a regular file are refused too.
Result<fs::path> scoped_asset_file(std::string_view encoded_path, const fs::path& recordings_root) {
    std::string decoded = percent_decode(encoded_path);
    // "/%2Fhome%2F..." decodes to "//home/..."; collapse the address's own slash.
    while (decoded.size() > 1 && decoded[0] == '/' && decoded[1] == '/')
        decoded.erase(0, 1);
    // A "%00" in the address decodes to a NUL byte, and it is refused here before any file system
    // call.
    if (decoded.find('\0') != std::string::npos)
        return fail("asset path is not allowed");
    std::error_code ec;
    fs::path root = fs::canonical(recordings_root, ec);
    if (ec)
        return fail("recordings folder is not available");
    fs::path file = fs::canonical(fs::path(decoded), ec);
    if (ec)
        return fail("asset not found");
    auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (r != root.end() || file == root)
        return fail("asset path is outside the recordings folder");
    if (!fs::is_regular_file(file, ec))
        return fail("asset not found");
    return file;
}

// Only two origins pass: the app's own scheme and host with no port, or, when dev_server is set,
// plain http at the configured development host and port; every other origin gets false.
bool may_capture_media(std::string_view scheme, std::string_view host, int port, bool dev_server) {
    if (scheme == kOwnPageScheme && host == kOwnPageHost && port == -1)
        return true;
    return dev_server && scheme == "http" && host == kDevServerHost && port == kDevServerPort;
}

// `has` splits on spaces and tabs and matches whole tokens only, so a flag that the environment
// gives with "=value" counts as absent and is appended. For example, "--foo" becomes "--foo
// --ignore-gpu-blocklist ...", while an empty input yields the four flags joined by single spaces.
std::string web_engine_flags(std::string_view from_environment) {
    std::string flags(from_environment);
    const auto has = [&flags](std::string_view flag) {
        std::size_t at = 0;
        while (at < flags.size()) {
            auto start = flags.find_first_not_of(" \t", at);
            if (start == std::string::npos)
                break;
            auto end = flags.find_first_of(" \t", start);
            if (end == std::string::npos)
                end = flags.size();
            if (std::string_view(flags).substr(start, end - start) == flag)
                return true;
            at = end;
        }
        return false;
    };
    for (std::string_view flag : kWebEngineFlags) {
        if (has(flag))
            continue;
        if (!flags.empty() && flags.back() != ' ')
            flags += ' ';
        flags += flag;
    }
    return flags;
}

} // namespace lumivane::app
