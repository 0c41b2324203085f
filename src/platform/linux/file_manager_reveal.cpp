/*
 * Reveals a file by starting gdbus with a FileManager1 ShowItems call. If gdbus cannot start, or
 * does not succeed, the containing folder is opened with xdg-open instead. Folders are opened with
 * xdg-open directly. The wait on gdbus runs on a detached thread, so reveal_file returns as soon
 * as the child is started.
 */
#include "platform/linux/file_manager_reveal.hpp"

#include "core/process.hpp"

#include <chrono>
#include <thread>

namespace lumivane::platform::linux_desktop {

namespace {
constexpr const char* kRevealFailed = "Could not reveal the video file in the file manager: ";
constexpr const char* kOpenFailed = "Could not open LumiVane recordings folder: ";

// A bare name such as "talk.mp4" has an empty parent, so the current folder "." is opened.
std::filesystem::path containing_folder(const std::filesystem::path& file) {
    auto parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}
} // namespace

std::string file_uri(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (char ch : path.string()) {
        const auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            // High nibble first, then low: a space, 0x20, becomes "%20".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// `--timeout 5` bounds gdbus's own wait for a reply. The empty last argument is the startup-id
// string that ShowItems takes after the URI list.
std::vector<std::string>
FileManagerReveal::show_items_arguments(const std::filesystem::path& file) {
    // The URI is percent-encoded, so it can hold no quote that would end the
    // GVariant string literal.
    return {"call",
            "--session",
            "--timeout",
            "5",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + file_uri(file) + "']",
            ""};
}

Status FileManagerReveal::reveal_file(const std::filesystem::path& file) {
    std::vector<std::string> argv = show_items_arguments(file);
    // The program goes in front because show_items_arguments returns only the arguments.
    argv.insert(argv.begin(), tools_.gdbus);
    std::vector<std::string> fallback = {tools_.xdg_open, containing_folder(file).string()};

    auto child = process::Child::start(argv);
    // When gdbus cannot even start, the fallback runs at once. This is the only path that reports
    // failure, and only when xdg-open cannot start either.
    if (!child) {
        if (auto s = process::spawn_detached(fallback); !s)
            return fail(kRevealFailed + s.error());
        return {};
    }
    // The bus call is awaited off the caller's thread; when no file manager takes it,
    // the folder is opened instead.
    std::thread([c = std::move(*child), fallback]() mutable {
        auto out = c.wait_for(std::chrono::seconds(10), std::chrono::milliseconds(50));
        // A gdbus still running after the 10-second wait is killed. The outcome of the kill is
        // then judged like any other exit.
        if (!out)
            out = c.kill();
        if (!out->success())
            (void)process::spawn_detached(fallback);
    }).detach();
    return {};
}

// Only a failure to start xdg-open is reported; the opening itself is not awaited.
Status FileManagerReveal::open_folder(const std::filesystem::path& folder) {
    if (auto s = process::spawn_detached({tools_.xdg_open, folder.string()}); !s)
        return fail(kOpenFailed + s.error());
    return {};
}

} // namespace lumivane::platform::linux_desktop
