#pragma once
#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lumivane::files {

namespace fs = std::filesystem;

// "{what}: {strerror} (os error N)" style text for the current errno.
std::string os_error(int err);

Result<std::string> read(const fs::path& path);
// The same, refusing a symbolic link in the last component (it is not followed).
Result<std::string> read_no_follow(const fs::path& path);

// Writes beside the target and renames over it, so readers see the old or the new
// file, never half of one.
Status write_atomic(const fs::path& path, std::string_view data);

// Creates the file only if it does not exist yet (O_EXCL); false when it exists.
Result<bool> create_exclusive(const fs::path& path, std::string_view data = {});

// Writes all of data to fd, going on after short writes and interruptions.
Status write_all(int fd, std::string_view data);

// Moves a file to `to` without ever replacing one that is there: false when `to` exists.
// Both paths must be on one file system.
Result<bool> move_exclusive(const fs::path& from, const fs::path& to);

// A new, private file being filled in a folder (opened for writing only). Unless it is
// moved to its place with move_to(), it is removed when the object goes away, so an
// interrupted or refused write leaves nothing behind.
//
// While the object lives it holds a lock on the file, so that remove_abandoned_spools
// can tell the files of a process that was killed half-way from the ones still being
// written.
class SpoolFile {
  public:
    // Creates ".{prefix}XXXXXX" in `dir`.
    static Result<std::unique_ptr<SpoolFile>> create(const fs::path& dir, std::string_view prefix);
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile();

    Status append(std::string_view data);
    // Closes the file; its bytes are complete.
    Status finish();
    const fs::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    // Moves the finished file to `target` (never replacing a file): false when target exists.
    Result<bool> move_to(const fs::path& target);
    // Moves the finished file to `target`, replacing what is there. A symbolic link there
    // is replaced itself, never followed.
    Status replace(const fs::path& target);

  private:
    SpoolFile(fs::path path, UniqueFd fd, UniqueFd lock)
        : path_(std::move(path)), fd_(std::move(fd)), lock_(std::move(lock)) {}
    fs::path path_;
    UniqueFd fd_;
    UniqueFd lock_; // the same open file, kept until the object goes
    std::uint64_t size_ = 0;
    bool moved_ = false;
};

// Removes the spool files ".{prefix}XXXXXX" in `dir` whose writer is gone (no process
// holds their lock); one that is still being written is never touched. Returns how many
// were removed.
std::size_t remove_abandoned_spools(const fs::path& dir, std::string_view prefix);

// A private (0700) working folder ".{prefix}XXXXXX" made inside `dir`, removed with
// everything in it when the object goes away. While the object lives it holds a lock on
// the folder, so that remove_abandoned_work_areas can tell the folder of a process that
// was killed half-way from one still in use.
class WorkArea {
  public:
    static Result<std::unique_ptr<WorkArea>> create(const fs::path& dir, std::string_view prefix);
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    ~WorkArea();
    const fs::path& path() const { return path_; }

  private:
    WorkArea(fs::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    fs::path path_;
    UniqueFd lock_; // the folder, open and locked until it is removed
};

// Removes the work areas ".{prefix}XXXXXX" in `dir` whose process is gone (no process
// holds their lock), with everything in them; one still in use is never touched. Returns
// how many were removed.
std::size_t remove_abandoned_work_areas(const fs::path& dir, std::string_view prefix);

// Anything but a regular file at `path` itself is refused, a symbolic link included (it
// is not followed): for a file handed by name to another program, which would follow it.
// "{name} is a symbolic link, which LumiVane does not follow." / "{name} is not a file."
Status require_regular_file(const fs::path& path);

// Creates the folder only if it does not exist yet; false when it exists.
Result<bool> create_directory_exclusive(const fs::path& path);

// A private (0700) working folder under the system temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
  public:
    static Result<TempDir> create(std::string_view prefix);
    TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    ~TempDir();
    const fs::path& path() const { return path_; }

  private:
    explicit TempDir(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

// The user's home folder ($HOME, else the password database).
fs::path home_dir();

} // namespace lumivane::files
