#pragma once
// Files for use outside LumiVane: a take as it was recorded (its own picture and sound, no
// narration) as an H.264/AAC MP4, and a rendered final video, each written to a file the
// user names. A file is written under a hidden temporary name in the target's folder and
// renamed to its name only when complete, so a failed or interrupted export leaves nothing
// under the chosen name (and a file that was there stays as it was).
#include "core/result.hpp"
#include "media/tools.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lumivane::studio {

namespace fs = std::filesystem;

// Percent done, 0-100; called on the exporting thread, each value once, rising.
using ExportProgress = std::function<void(unsigned percent)>;

struct FileExportOptions {
    media::Tools tools;
    ExportProgress progress;
};

// The first of "{stem}{ext}", "{stem} (2){ext}", "{stem} (3){ext}", ... that names nothing
// in `folder` (a dangling symbolic link counts as something).
fs::path free_export_path(const fs::path& folder, std::string_view stem, std::string_view ext);

// The name an export of `source` is offered under: its name with `.mp4` for its extension.
std::string export_file_name(const fs::path& source);

// The take's picture and sound as MP4 (H.264 video, AAC sound) at `target`, replacing a
// file there. Every frame keeps its time (a still screen stays one frame as long as it was
// still; nothing is counted at a frame rate) and the export lasts as long as the take. A
// gap in the take's sound becomes silence in place, and a take without sound gets a
// silent track, so that players which expect a sound track play it everywhere. The
// progress follows ffmpeg's own report. Fails with "Export failed: {line}", {line} being
// the last thing ffmpeg said (all of it goes to the log).
Status export_take_mp4(const fs::path& take, const fs::path& target,
                       const FileExportOptions& options = {});

// The final video as it was rendered at `target`, replacing a file there: an MP4 is
// copied byte for byte; anything else the studio reads is remuxed into MP4 (no
// re-encoding).
Status export_final_video(const fs::path& video, const fs::path& target,
                          const FileExportOptions& options = {});

} // namespace lumivane::studio
