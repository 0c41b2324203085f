/*
 * Wraps POSIX file calls behind Result and Status values, turning errno into text through
 * os_error. Reads and writes retry on EINTR and short writes, and write_atomic writes a temporary
 * file beside the target, syncs it and renames it over the target. SpoolFile and WorkArea create a
 * randomly named dot-file or dot-folder, hold an exclusive flock on it while the object lives, and
 * remove it in their destructors unless a spool was moved away. The remove_abandoned functions try
 * the same lock without waiting and remove only entries whose lock is free. Both sides compare
 * inode and device of the open descriptor with what the name points to now, so a lock on a name
 * removed in between is never acted on.
 */
#include "core/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::files {

std::string os_error(int err) {
    // Example: error 13 gives strerror(13) followed by " (os error 13)".
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {
Result<std::string> read_with(const fs::path& path, int flags) {
    // flags is added to the open flags; with O_NOFOLLOW from read_no_follow the open fails on a
    // symbolic link.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd)
        return fail(os_error(errno));
    std::string data;
    // Reads in 64 KiB pieces until read returns 0 at end of file; an interrupted read is retried
    // and any other error discards what was read.
    char buf[65536];
    while (true) {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r > 0) {
            data.append(buf, std::size_t(r));
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return fail(os_error(errno));
        break;
    }
    return data;
}
} // namespace

Result<std::string> read(const fs::path& path) {
    return read_with(path, 0);
}

Result<std::string> read_no_follow(const fs::path& path) {
    return read_with(path, O_NOFOLLOW);
}

Status write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A short write only advances done and the rest goes out next turn; EINTR retries the same
        // piece.
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return fail(os_error(errno));
        done += std::size_t(w);
    }
    return {};
}

namespace {
std::string random_suffix() {
    // One generator per thread, seeded once from random_device, so threads never share its state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i)
        s.push_back(alphabet[rng() % 36]);
    return s;
}
} // namespace

Status write_atomic(const fs::path& path, std::string_view data) {
    // A bare file name has an empty parent; "." puts the temporary file in the current folder,
    // beside the target, so the final rename stays inside one folder.
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path tmp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 20 && !fd; ++attempt) {
        // A hidden name beside the target with a random suffix; O_EXCL turns a clash with an
        // existing file into EEXIST, which only leads to another try, while any other error ends
        // the call.
        tmp = dir / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd && errno != EEXIST)
            return fail(os_error(errno));
    }
    // All 20 names were taken.
    if (!fd)
        return fail(os_error(EEXIST));
    // On a failed write the partial temporary file is closed and removed, leaving the target
    // untouched.
    if (auto w = write_all(fd.get(), data); !w) {
        fd.reset();
        ::unlink(tmp.c_str());
        return w;
    }
    // Closed by hand: a failing close can be the first report of a failed write.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        // errno is saved before unlink, which may change it.
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error(e));
    }
    // rename inside one folder replaces the target in one step; on failure the temporary is
    // removed and the old target stays as it was.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error(e));
    }
    return {};
}

Result<bool> create_exclusive(const fs::path& path, std::string_view data) {
    // O_EXCL makes the existence check and the creation one step, so two callers can never both
    // get true.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        if (errno == EEXIST)
            return false;
        return fail(os_error(errno));
    }
    TRY(write_all(fd.get(), data));
    return true;
}

Result<bool> move_exclusive(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE fails with EEXIST instead of replacing an existing target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // EINVAL and ENOSYS mean the flag is not supported here and lead to the link fallback, which
    // refuses an existing name with EEXIST as well; the old name is removed only after linking, so
    // for a moment the file has both names.
    if (errno != EINVAL && errno != ENOSYS)
        return fail(os_error(errno));
    // File systems without the no-replace rename: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        return fail(os_error(errno));
    }
    ::unlink(from.c_str());
    return true;
}

Result<std::unique_ptr<SpoolFile>> SpoolFile::create(const fs::path& dir, std::string_view prefix) {
    // Up to 100 tries, each with a fresh name that mkostemp fills in; only losing the race with a
    // sweeper leads to another try, any other failure ends the call.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmpl = (dir / ("." + std::string(prefix) + "XXXXXX")).string();
        UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
        if (!fd)
            return fail(os_error(errno));
        // A sweeper may have taken the new file for an abandoned one before the lock was
        // ours (it locks before it removes): then the name is gone and we start over.
        UniqueFd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!lock)
            return fail(os_error(errno));
        struct stat mine {};
        struct stat named {};
        // The blocking lock waits out a sweeper that holds it; afterwards the name must still be
        // this file (same inode and device), otherwise the sweeper removed it and a new name is
        // tried.
        if (::flock(lock.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &mine) == 0 &&
            ::lstat(tmpl.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev)
            return std::unique_ptr<SpoolFile>(
                new SpoolFile(fs::path(tmpl), std::move(fd), std::move(lock)));
    }
    return fail(os_error(EEXIST));
}

SpoolFile::~SpoolFile() {
    // The writing descriptor goes first; lock_ still holds the lock while the name is removed.
    fd_.reset();
    // A moved file keeps its new name; only an unmoved spool is unlinked.
    if (!moved_)
        ::unlink(path_.c_str());
    lock_.reset(); // only now: the name is gone (or no longer a spool file's)
}

std::size_t remove_abandoned_spools(const fs::path& dir, std::string_view prefix) {
    // Names are ".{prefix}" plus the six characters mkostemp fills in; anything else in the folder
    // is skipped.
    const std::string start = "." + std::string(prefix);
    std::size_t removed = 0;
    std::error_code ec;
    // A directory error, on opening or while stepping, ends the sweep quietly with the count so
    // far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() != start.size() + 6 || !name.starts_with(start))
            continue;
        // O_NOFOLLOW skips symbolic links, and O_NONBLOCK keeps a FIFO of that name from blocking
        // the open.
        UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd)
            continue;
        // The non-blocking lock succeeds only for a writer that is gone; the entry must also be a
        // regular file still named as opened, and it is unlinked while the lock is held, which is
        // what a new spool's identity check relies on.
        struct stat held {};
        struct stat named {};
        // The writer holds the lock for as long as it lives; a free lock means it is gone.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &held) == 0 &&
            S_ISREG(held.st_mode) && ::lstat(it->path().c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev &&
            ::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

Status SpoolFile::append(std::string_view data) {
    // After finish() fd_ is empty, so appending to a closed spool fails with EBADF.
    if (!fd_)
        return fail(os_error(EBADF));
    if (auto w = write_all(fd_.get(), data); !w)
        return w;
    // size_ grows only when the whole piece was written.
    size_ += data.size();
    return {};
}

Status SpoolFile::finish() {
    // A second finish() does nothing and succeeds; the lock stays with lock_.
    if (!fd_)
        return {};
    if (::close(fd_.release()) != 0)
        return fail(os_error(errno));
    return {};
}

Result<bool> SpoolFile::move_to(const fs::path& target) {
    // After a move the name no longer belongs to the spool, so a second move or replace is
    // refused.
    if (moved_)
        return fail(os_error(ENOENT));
    TRY(finish());
    auto moved = move_exclusive(path_, target);
    // false (target exists) and errors leave the spool unmoved, so the destructor still removes
    // it.
    if (moved && *moved)
        moved_ = true;
    return moved;
}

Status SpoolFile::replace(const fs::path& target) {
    if (moved_)
        return fail(os_error(ENOENT));
    TRY(finish());
    // rename replaces an existing target in one step, a symbolic link itself rather than what it
    // points to.
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return fail(os_error(errno));
    moved_ = true;
    return {};
}

namespace {
// The folder `path` opened without following a link, when it is one (not a link).
UniqueFd open_folder(const fs::path& path) {
    // O_DIRECTORY and O_NOFOLLOW make the open fail on anything but a real folder.
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool same_file(int fd, const fs::path& path) {
    struct stat held {};
    struct stat named {};
    // True only when descriptor and name refer to the same inode on the same device; a failing
    // fstat or lstat, such as for a removed name, gives false.
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}
} // namespace

Result<std::unique_ptr<WorkArea>> WorkArea::create(const fs::path& dir, std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmpl = (dir / ("." + std::string(prefix) + "XXXXXX")).string();
        // mkdtemp fills in the XXXXXX and creates the folder with mode 0700; it is then opened
        // without following links before being locked.
        if (!::mkdtemp(tmpl.data()))
            return fail(os_error(errno));
        UniqueFd lock = open_folder(tmpl);
        if (!lock)
            return fail(os_error(errno));
        // A sweeper may have taken the new folder for an abandoned one before the lock
        // was ours (it locks before it removes): then the name is gone and we start over.
        if (::flock(lock.get(), LOCK_EX) == 0 && same_file(lock.get(), tmpl))
            return std::unique_ptr<WorkArea>(new WorkArea(fs::path(tmpl), std::move(lock)));
    }
    return fail(os_error(EEXIST));
}

WorkArea::~WorkArea() {
    // Errors while removing are ignored; the lock is let go only once the folder is gone.
    std::error_code ec;
    fs::remove_all(path_, ec); // links inside are removed, never followed
    lock_.reset();
}

std::size_t remove_abandoned_work_areas(const fs::path& dir, std::string_view prefix) {
    const std::string start = "." + std::string(prefix);
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() != start.size() + 6 || !name.starts_with(start))
            continue;
        // Links and anything but folders fail to open and are skipped.
        UniqueFd fd = open_folder(it->path());
        if (!fd)
            continue;
        // The owner holds the lock for as long as it lives; a free lock means it is gone.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !same_file(fd.get(), it->path()))
            continue;
        // remove_all returns how many entries it removed; the folder counts only when something
        // was removed and no error was reported.
        std::error_code removing;
        if (fs::remove_all(it->path(), removing) > 0 && !removing)
            ++removed;
    }
    return removed;
}

Status require_regular_file(const fs::path& path) {
    // lstat looks at the name itself, so a link is reported as a link rather than checked through.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail(path.filename().string() + ": " + os_error(errno));
    if (S_ISLNK(st.st_mode))
        return fail(path.filename().string() +
                    " is a symbolic link, which LumiVane does not follow.");
    if (!S_ISREG(st.st_mode))
        return fail(path.filename().string() + " is not a file.");
    return {};
}

Result<bool> create_directory_exclusive(const fs::path& path) {
    // 0755 before the umask; EEXIST tells any existing entry, whatever its kind, from a newly made
    // folder.
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    return fail(os_error(errno));
}

Result<TempDir> TempDir::create(std::string_view prefix) {
    std::error_code ec;
    // When the system temporary directory cannot be determined, /tmp is used.
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    // Unlike spools and work areas the name has no leading dot.
    std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        return fail(os_error(errno));
    return TempDir(fs::path(tmpl));
}

TempDir::~TempDir() {
    // A moved-from TempDir has an empty path and removes nothing.
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

fs::path home_dir() {
    // An empty HOME counts as unset.
    if (const char* h = std::getenv("HOME"); h && *h)
        return fs::path(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return fs::path(pw->pw_dir);
    // Last resort when neither source gives a folder.
    return fs::path("/");
}

} // namespace lumivane::files
