#pragma once
// The recordings folder on disk: where takes live, how their folders and files are
// named, the timeline file beside each take, and the rule that a path handed in by the
// frontend must lie inside the recordings folder before anything touches it.
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane::recording {

namespace fs = std::filesystem;

// $HOME/Downloads/LumiVane-Recordings (the temporary directory when HOME is unset).
// Not created.
fs::path recordings_dir();

// Creates the recordings folder with its parents; returns its (plain) path.
// "Could not create LumiVane recordings folder: {error}"
Result<fs::path> ensure_recordings_dir();

// Streamed takes are spooled in the recordings folder as ".incoming-XXXXXX".
inline constexpr std::string_view kSpoolPrefix = "incoming-";
// The recordings folder (created) as the place to spool a take: spool files left by a
// save that was killed half-way are removed first.
Result<fs::path> spool_folder();

// The recordings folder, created, with every symbolic link resolved.
Result<fs::path> canonical_recordings_dir();

// The canonical form of a recording path, refused unless it lies inside the
// recordings folder (links are resolved first); the folder itself is refused too.
Result<fs::path> scoped_recording_path(const fs::path& path);
// The same guard for studio media handed back by the frontend.
Result<fs::path> scoped_recording_artifact_path(const fs::path& path);

// Whether `path` (canonical) lies inside `folder` (canonical), by whole components.
bool path_is_inside(const fs::path& path, const fs::path& folder);

// "timeline.json" beside a current-layout take, "{file name}.lumivane-events.json"
// beside any other recording file.
fs::path recording_metadata_path(const fs::path& recording);

// One per-recording artifact: its name in a take folder, and the suffix and extension
// it gets beside a flat recording file.
struct Artifact {
    std::string_view name;
    std::string_view suffix;
    std::string_view extension;
};
inline constexpr Artifact kRoughAudio{"rough-audio.mp3", "-rough-audio", "mp3"};
inline constexpr Artifact kRoughTranscript{"rough-transcript.txt", "-rough-transcript", "txt"};
inline constexpr Artifact kStudioScript{"studio-script.txt", "-studio-script", "txt"};
inline constexpr Artifact kStudioSegments{"studio-segments.json", "-studio-segments", "json"};
inline constexpr Artifact kStudioNarration{"studio-narration.mp3", "-studio-narration", "mp3"};
inline constexpr Artifact kFinalVideo{"final-video.mp4", "-studio-remix", "mp4"};
inline constexpr Artifact kGuidedCleanTake{"final-video-guided-clean-take.mp4",
                                           "-guided-clean-take", "mp4"};

fs::path recording_artifact_path(const fs::path& recording, std::string_view name,
                                 std::string_view suffix, std::string_view extension);
inline fs::path recording_artifact_path(const fs::path& recording, const Artifact& a) {
    return recording_artifact_path(recording, a.name, a.suffix, a.extension);
}

// Reads the recording's timeline; when there is none yet, writes `fallback` as the
// timeline and returns it. A damaged timeline is an error here. No scoping: callers
// scope the recording first.
Result<std::pair<fs::path, json>> load_or_save_recording_metadata(const fs::path& recording,
                                                                  const json& fallback);

// The path itself when nothing is there, else the first free "{stem}-NN.{ext}" beside
// it. Only a suggestion: two callers can get the same answer, so writers of new media
// use claim_unique_media_path.
fs::path unique_media_path(const fs::path& path);
// Same naming, but the chosen name is claimed by creating an empty file there
// exclusively; the caller then replaces that file with the real content.
Result<fs::path> claim_unique_media_path(const fs::path& path);

std::string slugify_label(std::string_view text);
std::string title_from_slug(std::string_view slug);
std::string display_path_if_exists(const fs::path& path);
std::string modified_at_seconds(const fs::path& path);

// Keeps ASCII letters, digits, "-", "." and "_"; every other character (a multi-byte
// UTF-8 character counts once) becomes "-".
std::string safe_file_component(std::string_view text);

// A take without a byte of video is not saved.
inline constexpr std::string_view kRecordingWasEmpty = "Recording was empty.";

struct RecordingSaveResult {
    std::string path;
    std::string folder_path;
    std::string message;
};
json to_json(const RecordingSaveResult& r);

struct RecordingMetadataSaveResult {
    std::string path;
    std::string message;
};
json to_json(const RecordingMetadataSaveResult& r);

// Stores a new take in a fresh folder of its own; an existing take is never replaced.
Result<RecordingSaveResult> save_recording(std::string_view file_name, std::string_view data);
// The same for a take already written to a spool file in the recordings folder: the
// file is moved into the take's folder, not copied.
Result<RecordingSaveResult> save_recording(std::string_view file_name, files::SpoolFile& data);
// Puts the video at a path that does not exist yet; false when the path is taken.
using PlaceVideo = std::function<Result<bool>(const fs::path& video)>;
Result<RecordingSaveResult> save_recording_as(std::string_view file_name, std::uint64_t size,
                                              const PlaceVideo& place);

// Merges `metadata` into the take's timeline (existing keys keep their place). Its values
// are moved into the timeline.
Result<RecordingMetadataSaveResult> save_recording_metadata(const fs::path& recording,
                                                            json metadata);

} // namespace lumivane::recording
