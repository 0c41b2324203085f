/*
 * Keeps every take under one recordings folder: it finds and creates that folder, resolves paths
 * handed in and refuses any that are not strictly inside it, and names the timeline and artifact
 * files that sit beside each take. It also picks or claims free media names and saves new takes
 * into fresh folders. Both save_recording forms go through save_recording_as, which checks the
 * size, derives a safe name, creates a take folder exclusively and then lets the PlaceVideo
 * callback put the video there. Paths that have passed scoping feed recording_metadata_path and
 * save_recording_metadata, which merges into the timeline.
 */
#include "recording/library.hpp"

#include "core/files.hpp"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

namespace lumivane::recording {

namespace {

std::string os_text(const std::error_code& ec) {
    return files::os_error(ec.value());
}

// A clock set before the epoch gives a negative count, which is clamped to 0 so the unsigned
// result never wraps.
std::uint64_t unix_millis() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms > 0 ? std::uint64_t(ms) : 0;
}

std::uint64_t unix_seconds() {
    return unix_millis() / 1000;
}

// A bare file name has no parent, so "." is used; "take.webm" then gives "./timeline.json" rather
// than an absolute "/timeline.json".
fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Any error while checking counts as "not there".
bool exists_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The canonical path, or the OS error text.
Result<fs::path> canonical_of(const fs::path& path) {
    std::error_code ec;
    fs::path c = fs::canonical(path, ec);
    if (ec)
        return fail(os_text(ec));
    return c;
}

// Whole-component equality of two canonical paths (a trailing separator aside).
bool is_same_path(const fs::path& a, const fs::path& b) {
    // Each path must contain the other, which means both have the same components.
    return path_is_inside(a, b) && path_is_inside(b, a);
}

// The order matters: a path with a NUL is refused first, then links are resolved, and only then is
// the result compared with the resolved folder. A failure to resolve a missing or broken path
// loses its OS text and becomes the `unavailable` message, but a failure to get the folder keeps
// its own message.
Result<fs::path> scoped(const fs::path& path, std::string_view unavailable,
                        std::string_view outside) {
    // A NUL would end the path early in every system call: refuse it rather than work on
    // a shorter path than the one given.
    if (path.native().find('\0') != std::string::npos)
        return fail(std::string(unavailable));
    auto canonical = canonical_of(path);
    if (!canonical)
        return fail(std::string(unavailable));
    // The folder is resolved too. Otherwise a recordings folder reached through a link would never
    // be a component prefix of a resolved take path.
    auto folder = TRY(canonical_recordings_dir());
    // The folder itself is not a recording: its files would land beside it.
    if (!path_is_inside(*canonical, folder) || is_same_path(*canonical, folder))
        return fail(std::string(outside));
    return *canonical;
}

// With a trailing separator such as "/r/x/", the name goes inside that folder. Otherwise it
// replaces the file name, so "/r/a.webm" becomes "/r/{name}".
fs::path sibling(const fs::path& path, const std::string& name) {
    if (path.filename().empty())
        return path / name;
    return path.parent_path() / name;
}

} // namespace

// An empty HOME is treated like an unset one. If the temporary directory cannot be found, "/tmp"
// is used.
fs::path recordings_dir() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / "Downloads" / "LumiVane-Recordings";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec)
        tmp = "/tmp";
    return tmp / "LumiVane-Recordings";
}

Result<fs::path> ensure_recordings_dir() {
    fs::path dir = recordings_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail("Could not create LumiVane recordings folder: " + os_text(ec));
    return dir;
}

// Abandoned spools are cleared only once the folder exists. The result of the cleanup does not
// affect the result returned here.
Result<fs::path> spool_folder() {
    auto dir = ensure_recordings_dir();
    if (dir)
        files::remove_abandoned_spools(*dir, kSpoolPrefix);
    return dir;
}

Result<fs::path> canonical_recordings_dir() {
    // If the folder cannot be created, ensure_recordings_dir's message is passed on unchanged;
    // only a failure to resolve it gets this prefix.
    auto canonical = canonical_of(TRY(ensure_recordings_dir()));
    if (!canonical)
        return fail("Could not resolve LumiVane recordings folder: " + canonical.error());
    return canonical;
}

// The comparison goes by whole components, not by string prefix. "/h/LumiVane-Recordings-old/a" is
// not inside "/h/LumiVane-Recordings", and a path equal to the folder counts as inside.
bool path_is_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty())
            continue; // a trailing separator
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

Result<fs::path> scoped_recording_path(const fs::path& path) {
    return scoped(path, "Recording file is not available.",
                  "Recording file is outside the LumiVane recordings folder.");
}

Result<fs::path> scoped_recording_artifact_path(const fs::path& path) {
    return scoped(path, "Selected studio media file is not available.",
                  "Selected studio media file is outside the LumiVane recordings folder.");
}

// The stem "rough-video" marks a take in its own folder: "/r/recording_x/rough-video.webm" gives
// "/r/recording_x/timeline.json". A flat file "/r/t.webm" gives "/r/t.webm.lumivane-events.json".
fs::path recording_metadata_path(const fs::path& recording) {
    if (recording.stem() == "rough-video")
        return folder_of(recording) / "timeline.json";
    std::string name = recording.filename().string();
    if (name.empty())
        name = "lumivane-recording.webm";
    return sibling(recording, name + ".lumivane-events.json");
}

// For a flat file "/r/t.webm" with kRoughAudio, this gives "/r/t-rough-audio.mp3". In a take
// folder it gives "rough-audio.mp3" beside rough-video.webm.
fs::path recording_artifact_path(const fs::path& recording, std::string_view name,
                                 std::string_view suffix, std::string_view extension) {
    if (recording.stem() == "rough-video")
        return folder_of(recording) / std::string(name);
    std::string stem = recording.stem().string();
    if (stem.empty())
        stem = "lumivane-recording";
    return sibling(recording, stem + std::string(suffix) + "." + std::string(extension));
}

Result<std::pair<fs::path, json>> load_or_save_recording_metadata(const fs::path& recording,
                                                                  const json& fallback) {
    fs::path path = recording_metadata_path(recording);
    std::error_code ec;
    // The link itself is checked, so a link there (even a dangling one) counts as present. The
    // fallback is then not written, and read_no_follow decides what happens.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        if (auto w = files::write_atomic(path, jsonio::pretty(fallback)); !w)
            return fail("Could not save recording timeline: " + w.error());
        return std::pair{path, fallback};
    }
    auto text = files::read_no_follow(path);
    if (!text)
        return fail("Could not read recording timeline: " + text.error());
    auto value = jsonio::parse(*text);
    if (!value)
        return fail("Could not parse recording timeline: " + value.error());
    return std::pair{path, std::move(*value)};
}

namespace {

// Numbers are padded to two digits: 2 gives "clip-02.mp3" and 100 gives "clip-100.mp3". Timed
// names use the raw seconds.
struct MediaName {
    fs::path folder;
    std::string stem;
    std::string ext;
    fs::path numbered(std::uint64_t n) const {
        std::string num = std::to_string(n);
        if (num.size() < 2)
            num.insert(0, 2 - num.size(), '0');
        return folder / (stem + "-" + num + "." + ext);
    }
    fs::path timed(std::uint64_t secs) const {
        return folder / (stem + "-" + std::to_string(secs) + "." + ext);
    }
};

// A name without a stem or extension still gets a usable pattern. "/r/voice" gives
// "/r/voice-02.mp3", and a leading "." is dropped from the extension so it is not doubled.
MediaName media_name(const fs::path& path) {
    MediaName m{folder_of(path), path.stem().string(), path.extension().string()};
    if (m.stem.empty())
        m.stem = "media";
    if (!m.ext.empty() && m.ext.front() == '.')
        m.ext.erase(0, 1);
    if (m.ext.empty())
        m.ext = "mp3";
    return m;
}

} // namespace

// The names from 2 to 999 are checked in order. The timed name after them is returned without
// checking whether it exists.
fs::path unique_media_path(const fs::path& path) {
    if (!exists_at(path))
        return path;
    MediaName m = media_name(path);
    for (std::uint64_t n = 2; n <= 999; ++n) {
        fs::path candidate = m.numbered(n);
        if (!exists_at(candidate))
            return candidate;
    }
    return m.timed(unix_seconds());
}

// A claim that returns false means the name is taken, and the next one is tried. A claim that
// errors stops the whole search through TRY. After 998 numbered names, 1000 consecutive second
// stamps are tried before EEXIST is reported.
Result<fs::path> claim_unique_media_path(const fs::path& path) {
    auto claim = [](const fs::path& p) -> Result<bool> { return files::create_exclusive(p); };
    if (TRY(claim(path)))
        return path;
    MediaName m = media_name(path);
    for (std::uint64_t n = 2; n <= 999; ++n) {
        fs::path candidate = m.numbered(n);
        if (TRY(claim(candidate)))
            return candidate;
    }
    std::uint64_t secs = unix_seconds();
    for (std::uint64_t i = 0; i < 1000; ++i) {
        fs::path candidate = m.timed(secs + i);
        if (TRY(claim(candidate)))
            return candidate;
    }
    return fail(files::os_error(EEXIST));
}

// ASCII letters are lowercased, and each run of other bytes becomes a single dash. The ends are
// then trimmed: "Hello, World!" gives "hello-world". Text made only of symbols, or empty text,
// gives "default".
std::string slugify_label(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
            out.push_back(char(c));
        else if (c >= 'A' && c <= 'Z')
            out.push_back(char(c - 'A' + 'a'));
        else if (out.empty() || out.back() != '-')
            out.push_back('-');
    }
    auto b = out.find_first_not_of('-');
    if (b == std::string::npos)
        return "default";
    // The trim happens before the 80-byte cut.
    out = out.substr(b, out.find_last_not_of('-') - b + 1);
    if (out.size() > 80)
        out.resize(80);
    return out;
}

// Pieces between dashes are joined with single spaces, and empty pieces are skipped, so
// "hello--world" gives "Hello World". Only a leading ASCII lowercase letter is capitalised.
std::string title_from_slug(std::string_view slug) {
    std::string out;
    std::size_t pos = 0;
    // Using <= lets the last piece, which has no dash after it, be read. pos then ends at size + 1
    // and the loop stops.
    while (pos <= slug.size()) {
        std::size_t dash = slug.find('-', pos);
        if (dash == std::string_view::npos)
            dash = slug.size();
        std::string piece(slug.substr(pos, dash - pos));
        if (!piece.empty()) {
            if (piece[0] >= 'a' && piece[0] <= 'z')
                piece[0] = char(piece[0] - 'a' + 'A');
            if (!out.empty())
                out.push_back(' ');
            out += piece;
        }
        pos = dash + 1;
    }
    return out;
}

std::string display_path_if_exists(const fs::path& path) {
    return exists_at(path) ? path.string() : std::string();
}

std::string modified_at_seconds(const fs::path& path) {
    struct stat st {};
    // stat follows links. A missing file or a time before the epoch gives an empty string rather
    // than a number.
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0)
        return {};
    return std::to_string(st.st_mtim.tv_sec);
}

std::string safe_file_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
            out.push_back(keep ? char(c) : '-');
            ++i;
            continue;
        }
        // One "-" for the whole multi-byte character.
        std::size_t len = (c & 0xE0) == 0xC0   ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 1;
        std::size_t j = 1;
        // Only real continuation bytes are taken, so a truncated sequence does not swallow the
        // ASCII byte that follows it. "é" (two bytes) becomes one "-".
        while (j < len && i + j < text.size() &&
               (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80)
            ++j;
        out.push_back('-');
        i += j;
    }
    return out;
}

json to_json(const RecordingSaveResult& r) {
    json j = json::object();
    j["path"] = r.path;
    j["folderPath"] = r.folder_path;
    j["message"] = r.message;
    return j;
}

json to_json(const RecordingMetadataSaveResult& r) {
    json j = json::object();
    j["path"] = r.path;
    j["message"] = r.message;
    return j;
}

// The lambda captures the view, so `data` must stay alive until save_recording_as returns.
// create_exclusive reports false when the video path is already taken.
Result<RecordingSaveResult> save_recording(std::string_view file_name, std::string_view data) {
    return save_recording_as(file_name, data.size(), [data](const fs::path& video) {
        return files::create_exclusive(video, data);
    });
}

Result<RecordingSaveResult> save_recording(std::string_view file_name, files::SpoolFile& data) {
    return save_recording_as(file_name, data.size(),
                             [&data](const fs::path& video) { return data.move_to(video); });
}

Result<RecordingSaveResult> save_recording_as(std::string_view file_name, std::uint64_t size,
                                              const PlaceVideo& place) {
    // The size is checked before any folder is touched, so an empty take leaves nothing on disk.
    if (size == 0)
        return fail(std::string(kRecordingWasEmpty));
    std::string safe = safe_file_component(file_name);
    if (safe.empty())
        safe = "lumivane-recording.webm";
    if (!safe.ends_with(".webm"))
        safe += ".webm";
    // Going through spool_folder also clears abandoned spool files before the new take is placed.
    fs::path dir = TRY(spool_folder());
    // The stem is what comes before the last "." - empty for ".webm" (a path library
    // would call that whole name a stem).
    std::string stem = safe_file_component(std::string_view(safe).substr(0, safe.rfind('.')));
    if (stem.empty())
        stem = "recording";

    // The folder is created exclusively: when the plain name is taken, the
    // millisecond-stamped one is used, moving on to the next free stamp if even that is
    // taken, so two saves can never share (and overwrite) one take.
    fs::path folder = dir / ("recording_" + stem);
    auto created = files::create_directory_exclusive(folder);
    // `created` holds false when the folder already exists and an error for any other failure. The
    // loop stops on either a success or an error.
    if (created && !*created) {
        std::uint64_t ms = unix_millis();
        for (std::uint64_t i = 0; i < 100000 && created && !*created; ++i) {
            folder = dir / ("recording_" + stem + "_" + std::to_string(ms + i));
            created = files::create_directory_exclusive(folder);
        }
        if (created && !*created)
            created = fail(files::os_error(EEXIST));
    }
    if (!created)
        return fail("Could not create recording folder: " + created.error());

    fs::path video = folder / "rough-video.webm";
    auto written = place(video);
    // `false` means the video path was already taken. An error means a partial file may have been
    // written by the callback.
    if (!written || !*written) {
        std::string error = written ? files::os_error(EEXIST) : written.error();
        std::error_code ec;
        // A half-written file is ours to remove; one that was there already is not.
        if (!written)
            fs::remove(video, ec);
        // fs::remove does not delete a non-empty directory, and its error is ignored here.
        fs::remove(folder, ec); // only while empty
        return fail("Could not save recording: " + error);
    }
    return RecordingSaveResult{video.string(), folder.string(), "Recording saved locally."};
}

Result<RecordingMetadataSaveResult> save_recording_metadata(const fs::path& recording,
                                                            json metadata) {
    // Any scoping failure, whether the file is missing or outside the folder, is reported as this
    // one message.
    auto scoped = scoped_recording_path(recording);
    if (!scoped)
        return fail("Recording file is not available yet.");
    fs::path path = recording_metadata_path(*scoped);

    // Object metadata is merged into the existing timeline when that timeline parses as an object,
    // and into an empty object otherwise. Any other JSON value replaces the timeline whole.
    json merged;
    if (metadata.is_object()) {
        merged = json::object();
        // A link in the take's place is not followed: it would merge a file from outside.
        if (auto text = files::read_no_follow(path)) {
            if (auto existing = jsonio::parse(*text); existing && existing->is_object())
                merged = std::move(*existing);
        }
        jsonio::merge_object(merged, std::move(metadata));
    } else {
        merged = std::move(metadata);
    }
    if (auto w = files::write_atomic(path, jsonio::pretty(merged)); !w)
        return fail("Could not save recording timeline: " + w.error());
    return RecordingMetadataSaveResult{path.string(), "Recording timeline saved."};
}

} // namespace lumivane::recording
