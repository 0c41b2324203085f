#pragma once
// What LumiVane keeps between starts: files in its data folder, written privately (the
// folder 0700, each file 0600) and atomically. A file that cannot be read is never a
// reason not to start: the reader says why in the log, moves the file aside (it is
// kept, not deleted) and the caller starts as on a first start.
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lumivane::settings {

namespace fs = std::filesystem;

// The folder: $XDG_DATA_HOME/LumiVane (when that is an absolute path), else
// ~/.local/share/LumiVane (the folder the web engine keeps LumiVane's profile in).
fs::path data_dir();

// Where the notes for the log go; the default writes "LumiVane: {text}" to standard
// error. Messages never carry a kept secret.
using Log = std::function<void(std::string_view)>;
void log_to_stderr(std::string_view text);

// Creates the folder (and its parents) and makes it private (0700).
Status ensure_private_dir(const fs::path& dir);

// Writes `data` to `path` through a private temporary file in the same folder, renamed
// over the target: the file is 0600 whatever it was before, and readers see the old or
// the new file, never half of one.
Status write_private(const fs::path& path, std::string_view data);

// Whether a file's text may be quoted in the log (a parse error quotes what it read).
enum class Contents { Plain, Secret };

// The JSON object kept in `path`. A missing file is an empty object and no message.
// A file that is not a readable JSON object is logged, renamed to
// "{name}.unreadable-{n}" beside it (so nothing the user had is lost) and read as an
// empty object. A file that others may read is logged and made private.
json read_kept_object(const fs::path& path, const Log& log = log_to_stderr,
                      Contents contents = Contents::Plain);

// Writes the object as pretty JSON with write_private, creating the private folder.
Status write_kept_object(const fs::path& path, const json& value);

} // namespace lumivane::settings
