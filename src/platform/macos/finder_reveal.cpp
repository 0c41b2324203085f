/*
 * Builds osascript argument lists that tell Finder to reveal a file or open a folder and then
 * activate. osascript is started detached with them, and only a failure to start is reported.
 */
#include "platform/macos/finder_reveal.hpp"

#include "core/process.hpp"

namespace lumivane::platform::macos {

// Works one character at a time. A path ending in a backslash gets that backslash doubled, so it
// cannot escape the closing quote that the caller appends.
std::string applescript_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out.push_back(c);
    }
    return out;
}

namespace {
const char* kActivate = "tell application \"Finder\" to activate";

// The two -e pairs give osascript two script lines: first the verb on the POSIX file, then
// activate, so Finder comes forward after acting.
std::vector<std::string> finder_lines(const char* verb, const std::filesystem::path& path) {
    std::string line = std::string("tell application \"Finder\" to ") + verb + " POSIX file \"" +
                       applescript_escape(path.string()) + "\"";
    return {"-e", line, "-e", kActivate};
}

// args is taken by value so the program can be put in front without changing the caller's list.
Status start(const std::string& program, std::vector<std::string> args, const char* prefix) {
    args.insert(args.begin(), program);
    if (auto s = process::spawn_detached(args); !s)
        return fail(prefix + s.error());
    return {};
}
} // namespace

std::vector<std::string> FinderReveal::reveal_arguments(const std::filesystem::path& file) {
    return finder_lines("reveal", file);
}

std::vector<std::string> FinderReveal::open_arguments(const std::filesystem::path& folder) {
    return finder_lines("open", folder);
}

Status FinderReveal::reveal_file(const std::filesystem::path& file) {
    return start(osascript_, reveal_arguments(file), "Could not reveal the video file in Finder: ");
}

Status FinderReveal::open_folder(const std::filesystem::path& folder) {
    return start(osascript_, open_arguments(folder), "Could not open LumiVane recordings folder: ");
}

} // namespace lumivane::platform::macos
