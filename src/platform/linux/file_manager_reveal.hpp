#pragma once
// The desktop's file manager: org.freedesktop.FileManager1.ShowItems over the session
// bus (through `gdbus`), falling back to `xdg-open` on the containing folder when no
// file manager answers.
#include "platform/file_reveal.hpp"

#include <string>
#include <vector>

namespace lumivane::platform::linux_desktop {

struct FileManagerTools {
    std::string gdbus = "gdbus";
    std::string xdg_open = "xdg-open";
};

class FileManagerReveal final : public FileReveal {
  public:
    explicit FileManagerReveal(FileManagerTools tools = {}) : tools_(std::move(tools)) {}
    Status reveal_file(const std::filesystem::path& file) override;
    Status open_folder(const std::filesystem::path& folder) override;

    // gdbus arguments (without the program) asking the file manager to show `file`.
    static std::vector<std::string> show_items_arguments(const std::filesystem::path& file);

  private:
    FileManagerTools tools_;
};

// "file://" + the path with every byte outside [A-Za-z0-9-._~/] percent-encoded.
std::string file_uri(const std::filesystem::path& path);

} // namespace lumivane::platform::linux_desktop
