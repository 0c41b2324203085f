#pragma once
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace lumivane::files {

namespace fs = std::filesystem;

// "{what}: {strerror} (os error N)" style text for the current errno.
std::string os_error(int err);

Result<std::string> read(const fs::path& path);

// Writes beside the target and renames over it, so readers see the old or the new
// file, never half of one.
Status write_atomic(const fs::path& path, std::string_view data);

// Creates the file only if it does not exist yet (O_EXCL); false when it exists.
Result<bool> create_exclusive(const fs::path& path, std::string_view data = {});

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
