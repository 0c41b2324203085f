#pragma once
// Finder through the system script runner: `osascript -e <line> -e <line>`.
#include "platform/file_reveal.hpp"

#include <string>
#include <vector>

namespace lumivane::platform::macos {

// Escapes text for an AppleScript string literal: "\" first, then the double quote.
std::string applescript_escape(std::string_view text);

class FinderReveal final : public FileReveal {
  public:
    explicit FinderReveal(std::string osascript = "osascript") : osascript_(std::move(osascript)) {}
    Status reveal_file(const std::filesystem::path& file) override;
    Status open_folder(const std::filesystem::path& folder) override;

    // The argument lists handed to osascript (without the program itself).
    static std::vector<std::string> reveal_arguments(const std::filesystem::path& file);
    static std::vector<std::string> open_arguments(const std::filesystem::path& folder);

  private:
    std::string osascript_;
};

} // namespace lumivane::platform::macos
