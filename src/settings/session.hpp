#pragma once
// The prompt stage's setup, kept from one start to the next: the script (as last
// edited) and the notes with their file names, what the status line last said was
// loaded, the pace, the prompt text size, the stage's view and its switches.
//
// The record, keys in this order (each one optional):
//   "script":   {"text": string, "fileName": string}
//   "notes":    {"pages": [{"title", "cue", "prompt", "notes"}: strings...],
//                "fileName": string}
//   "lastLoad": {"kind": "script" | "notes", "fileName": string, "count": integer >= 0}
//   "wpm":      integer 90-220
//   "textScale": number 0.6-2
//   "view":     "prompt" | "notes"
//   "toggles":  {"mirror", "glass", "focusLock", "autoAdvance", "readAloud", "countdown",
//                "pauseOnHover"}: each a boolean
// Reading it keeps every field that is right and drops (and logs) each one that is not,
// so one bad value loses only itself.
#include "core/json.hpp"
#include "core/result.hpp"
#include "settings/kept_state.hpp"

namespace lumivane::settings {

inline constexpr const char* kSessionFile = "session.json";

// The fields of `value` that are right, in the record's order; each dropped field is
// logged by name (never by value).
json clean_session(const json& value, const Log& log = log_to_stderr);

// The kept record in `dir` (see read_kept_object for a missing or unreadable file).
json load_session(const fs::path& dir, const Log& log = log_to_stderr);
// Keeps the right fields of `value` in `dir`; answers what was kept.
Result<json> save_session(const fs::path& dir, const json& value, const Log& log = log_to_stderr);

} // namespace lumivane::settings
