#pragma once
// Showing a file or a folder in the system's file manager. Both calls only start the
// helper and return; they do not wait for the file manager to appear.
#include "core/result.hpp"

#include <filesystem>

namespace lumivane::platform {

class FileReveal {
  public:
    virtual ~FileReveal() = default;
    // Shows `file` selected in its folder. Failure is the whole sentence to show.
    virtual Status reveal_file(const std::filesystem::path& file) = 0;
    // Opens `folder`. Failure: "Could not open LumiVane recordings folder: {error}".
    virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

} // namespace lumivane::platform
