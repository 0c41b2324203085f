/*
 * Finds LumiVane's data folder and keeps JSON objects there privately. Writing goes through
 * write_kept_object, then ensure_private_dir, then write_private, which writes a same-folder
 * temporary file, flushes it to disk and renames it over the target. Reading goes through
 * read_kept_object, which checks the entry's type, tightens loose permissions, reads without
 * following links, parses, and insists on an object. A file that fails is renamed aside and read
 * as an empty object.
 */
#include "settings/kept_state.hpp"

#include "core/files.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

namespace lumivane::settings {

fs::path data_dir() {
    // Only an absolute value counts. A relative value such as "data", or an empty one, falls back
    // to the home folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return fs::path(xdg) / "LumiVane";
    return files::home_dir() / ".local" / "share" / "LumiVane";
}

void log_to_stderr(std::string_view text) {
    std::cerr << "LumiVane: " << text << std::endl;
}

Status ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail("Could not create " + dir.string() + ": " + ec.message());
    // Applied even when the folder already existed, so a folder with looser permissions becomes
    // 0700.
    if (::chmod(dir.c_str(), 0700) != 0)
        return fail("Could not make " + dir.string() + " private: " + files::os_error(errno));
    return {};
}

Status write_private(const fs::path& path, std::string_view data) {
    // A bare file name has no parent, so the current folder is used. The temporary file sits
    // beside the target so the rename stays on one filesystem, for example /d/.session.json.XXXXXX
    // for /d/session.json.
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp creates the file 0600 whatever the umask.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd)
        return fail("Could not write " + path.string() + ": " + files::os_error(errno));
    // mkostemp replaced the Xs in pattern with the real name, so pattern names the temporary file
    // to remove.
    auto discard = [&pattern] { ::unlink(pattern.c_str()); };
    if (auto w = files::write_all(fd.get(), data); !w) {
        discard();
        return fail("Could not write " + path.string() + ": " + w.error());
    }
    // fsync comes before rename so the renamed file already has its data on disk. release() hands
    // the descriptor to close so UniqueFd does not close it again. errno is saved first because
    // discard's unlink can change it.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
        ::rename(pattern.c_str(), path.c_str()) != 0) {
        int e = errno;
        discard();
        return fail("Could not write " + path.string() + ": " + files::os_error(e));
    }
    return {};
}

namespace {

// "{name}.unreadable-{n}" that does not exist yet.
fs::path aside_name(const fs::path& path) {
    std::error_code ec;
    for (int n = 1;; ++n) {
        fs::path candidate = path;
        candidate += ".unreadable-" + std::to_string(n);
        // symlink_status counts a dangling link as existing. If ".unreadable-1" is taken, the next
        // call tries "-2".
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
}

json set_aside(const fs::path& path, const std::string& why, const Log& log) {
    fs::path aside = aside_name(path);
    std::error_code ec;
    fs::rename(path, aside, ec);
    // A failed rename leaves the file where it was, but the read still yields an empty object.
    if (ec)
        log(path.string() + " " + why +
            "; starting without it (it could not be moved aside: " + ec.message() + ").");
    else
        log(path.string() + " " + why + "; starting without it. The file was kept as " +
            aside.string() + ".");
    return json::object();
}

} // namespace

json read_kept_object(const fs::path& path, const Log& log, Contents contents) {
    struct stat st {};
    // lstat sees a symbolic link itself, so a link fails the regular-file check and is set aside
    // instead of followed. A missing file returns quietly.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            log("Could not read " + path.string() + ": " + files::os_error(errno) +
                "; starting without it.");
        return json::object();
    }
    if (!S_ISREG(st.st_mode))
        return set_aside(path, "is not a regular file", log);
    // Any group or other bit counts: mode 0644 gives 0644 & 077 = 044, so the file is changed to
    // 0600.
    if ((st.st_mode & 077) != 0) {
        if (::chmod(path.c_str(), 0600) == 0)
            log(path.string() + " could be read by other users; it is private now.");
        else
            log(path.string() + " can be read by other users and could not be made private: " +
                files::os_error(errno) + ".");
    }
    auto text = files::read_no_follow(path);
    if (!text) {
        log("Could not read " + path.string() + ": " + text.error() + "; starting without it.");
        return json::object();
    }
    auto value = jsonio::parse(*text);
    // For Secret contents the parser's message is left out, since it may quote the file's text.
    if (!value)
        return set_aside(path,
                         contents == Contents::Secret ? std::string("is not readable JSON")
                                                      : "is not readable (" + value.error() + ")",
                         log);
    if (!value->is_object())
        return set_aside(path, "does not hold a JSON object", log);
    return std::move(*value);
}

Status write_kept_object(const fs::path& path, const json& value) {
    TRY(ensure_private_dir(path.parent_path()));
    return write_private(path, jsonio::pretty(value) + "\n");
}

} // namespace lumivane::settings
