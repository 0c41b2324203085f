/*
 * Writes the last deck to the data folder and reads it back at start. save_kept_deck fills a fresh
 * folder made by mkdtemp with numbered slides and a deck.json record. It then moves any existing
 * deck folder aside, renames the fresh folder into place and deletes the old one. A failure before
 * the swap removes the fresh folder. load_kept_deck reads the record first, then every slide the
 * record names, and gives up at the first slide it cannot read.
 */
#include "remote/deck_store.hpp"

#include "core/files.hpp"

#include <stdlib.h>

#include <cerrno>

namespace lumivane::remote {

namespace fs = std::filesystem;

namespace {

// Slides are numbered from 1: the third slide is slide-3.png.
fs::path slide_path(const fs::path& folder, std::size_t n) {
    return folder / ("slide-" + std::to_string(n) + ".png");
}

Result<fs::path> new_folder(const fs::path& dir, const char* prefix) {
    // mkdtemp replaces the six X characters with a unique suffix and creates the folder with
    // owner-only permissions.
    std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return fail("Could not keep the deck: " + files::os_error(errno));
    return fs::path(pattern);
}

} // namespace

Status save_kept_deck(const fs::path& dir, const std::string& file_name,
                      const std::vector<std::string>& slides) {
    TRY(settings::ensure_private_dir(dir));
    fs::path fresh = TRY(new_folder(dir, ".deck-new-"));
    std::error_code ec;
    auto abandon = [&](std::string message) -> Status {
        fs::remove_all(fresh, ec);
        return fail(std::move(message));
    };
    for (std::size_t i = 0; i < slides.size(); ++i)
        if (auto w = settings::write_private(slide_path(fresh, i + 1), slides[i]); !w)
            return abandon(w.error());
    json record = json::object();
    record["fileName"] = file_name;
    record["slideCount"] = slides.size();
    if (auto w = settings::write_kept_object(fresh / "deck.json", record); !w)
        return abandon(w.error());
    fs::path kept = dir / kDeckFolder;
    fs::path old;
    // symlink_status makes a symlink named deck count as present without following it. A directory
    // cannot be renamed over a non-empty one, so the old deck is first moved into a fresh
    // .deck-old- folder.
    if (fs::exists(fs::symlink_status(kept, ec))) {
        old = TRY(new_folder(dir, ".deck-old-"));
        fs::rename(kept, old / "deck", ec);
        if (ec)
            return abandon("Could not replace the kept deck: " + ec.message());
    }
    fs::rename(fresh, kept, ec);
    if (ec)
        return abandon("Could not keep the deck: " + ec.message());
    if (!old.empty())
        fs::remove_all(old, ec);
    return {};
}

std::optional<KeptDeck> load_kept_deck(const fs::path& dir, const settings::Log& log) {
    fs::path folder = dir / kDeckFolder;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return std::nullopt;
    json record = settings::read_kept_object(folder / "deck.json", log);
    auto name = record.find("fileName");
    auto count = record.find("slideCount");
    if (name == record.end() || !name->is_string() || count == record.end() ||
        !count->is_number_unsigned() || count->get<std::uint64_t>() == 0) {
        log("The kept deck in " + folder.string() + " has no usable record; starting without it.");
        return std::nullopt;
    }
    KeptDeck deck;
    deck.file_name = name->get<std::string>();
    std::size_t n = count->get<std::size_t>();
    // For slideCount 3 this reads slide-1.png through slide-3.png. Any one that cannot be read
    // drops the whole deck.
    for (std::size_t i = 1; i <= n; ++i) {
        auto png = files::read_no_follow(slide_path(folder, i));
        if (!png) {
            log("The kept deck " + deck.file_name + " is missing slide " + std::to_string(i) +
                " (" + png.error() + "); starting without it.");
            return std::nullopt;
        }
        deck.slides.push_back(std::move(*png));
    }
    return deck;
}

} // namespace lumivane::remote
