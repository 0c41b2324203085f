#pragma once
// The last converted deck, kept in the data folder so it is there again at the next
// start: "deck/deck.json" ({"fileName", "slideCount"}) and "deck/slide-{n}.png". A new
// deck is written beside the old one and swapped in whole, so a start finds the old
// deck or the new one, never a mix.
#include "core/result.hpp"
#include "settings/kept_state.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::remote {

inline constexpr const char* kDeckFolder = "deck";

struct KeptDeck {
    std::string file_name;
    std::vector<std::string> slides; // PNG bytes, slide order
};

Status save_kept_deck(const std::filesystem::path& dir, const std::string& file_name,
                      const std::vector<std::string>& slides);

// The kept deck, or nullopt when there is none or it is incomplete (logged; its files
// are left as they are).
std::optional<KeptDeck> load_kept_deck(const std::filesystem::path& dir,
                                       const settings::Log& log = settings::log_to_stderr);

} // namespace lumivane::remote
