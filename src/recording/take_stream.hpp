#pragma once
// Takes written while they are recorded. The recorder's chunks are appended, as they
// arrive, to a hidden private file inside the recordings folder; Stop moves that file
// into the take's own folder (named exactly as save_recording names it), and a take
// left unfinished by a crash is found and saved at the next start. Nothing of a take
// is held in memory, however long it runs.
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "media/tools.hpp"
#include "recording/library.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumivane::recording {

// In-progress takes are ".lumivane-take-{6 random characters}-{safe file name}" in the
// recordings folder, with the recording's opening metadata beside them in the same
// name + ".json".
inline constexpr std::string_view kTakeStreamPrefix = ".lumivane-take-";

// What finishing a take gives: the saved take, or nothing at all because the recorder
// never handed over a byte (the file is removed; callers say "Recording was empty.").
struct EmptyTake {};
using FinishedTake = std::variant<RecordingSaveResult, EmptyTake>;

class TakeStream {
  public:
    // Starts a take for `file_name` (made safe as save_recording does). `metadata`, when
    // an object, is kept beside the take so that a recovered take keeps what the
    // recording was.
    static Result<std::unique_ptr<TakeStream>> begin(std::string_view file_name,
                                                     const json& metadata = json());
    TakeStream(const TakeStream&) = delete;
    TakeStream& operator=(const TakeStream&) = delete;
    // Closes the file and leaves it where it is: a take that was never finished is
    // recovered at the next start, not thrown away.
    ~TakeStream();

    // Appends one chunk, whole or not at all: when the disk refuses part of it, the file
    // goes back to its previous length and "Could not save recording: {error}" is
    // returned. `expected_offset`, when given, must be the take's current size (a chunk
    // that arrives out of order is refused).
    Status append(std::string_view chunk, std::optional<std::uint64_t> expected_offset = {});
    // Moves the take into its folder as save_recording would have written it (same
    // folder naming, "rough-video.webm", same result). An empty take is removed and
    // answered with EmptyTake. After a failure the take stays on disk, still open.
    Result<FinishedTake> finish();

    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& file_name() const { return file_name_; }

  private:
    TakeStream(std::filesystem::path path, std::string file_name, UniqueFd fd)
        : path_(std::move(path)), file_name_(std::move(file_name)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    std::string file_name_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    bool finished_ = false;
};

// The metadata file kept beside an in-progress take.
std::filesystem::path take_stream_metadata_path(const std::filesystem::path& take);

inline constexpr std::string_view kReadyToSeek = "Recording is ready to seek.";

// Gives a saved take its duration and seek index: ffmpeg copies its streams (no
// re-encoding) into a hidden file beside it, which then replaces it. When that fails the
// take stays exactly as recorded and the failure is returned.
Status remux_take(const std::filesystem::path& video, const media::Tools& tools = {});

struct RecoveredTake {
    RecordingSaveResult saved;
    std::string metadata_path;
    std::string remux_error; // empty when the take was made seekable
};

// Every in-progress take left behind by an earlier run (never one this process, or
// another running LumiVane, is still writing) becomes a take of its own, remuxed, with
// a timeline that says it was recovered. Empty leftovers are removed.
std::vector<Result<RecoveredTake>> recover_take_streams(const media::Tools& tools = {});

// The takes being written, by id: one object per command table, owned by whoever built
// the table (see recording::register_commands). A take still open when it goes is left
// on disk for the next start to recover.
class TakeStreams {
  public:
    Result<std::string> begin(std::string_view file_name, const json& metadata);
    Result<std::uint64_t> append(const std::string& id, std::string_view chunk,
                                 std::optional<std::uint64_t> offset);
    // The take's id is forgotten once it is saved or found empty ("Recording was
    // empty."); after another failure it may be finished again.
    Result<RecordingSaveResult> finish(const std::string& id);

  private:
    struct Entry {
        std::shared_ptr<TakeStream> stream;
        std::shared_ptr<std::mutex> lock;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> streams_;
    std::uint64_t next_ = 1;
};

// A finished take as the page's Stop needs it: saved, made seekable, and its timeline
// written, in one step.
struct FinishedRecording {
    RecordingSaveResult saved;
    bool seekable = false;
    std::string seek_message;   // "Recording is ready to seek." or why not
    std::string metadata_path;  // empty when the timeline could not be saved
    std::string metadata_error; // why not
};
json to_json(const FinishedRecording& r);

// Finishes the take `id` (see TakeStreams::finish), then gives it its duration and seek
// index (remux_take) and merges `metadata` into its timeline with its path and folder
// filled in (`recordingPath`, `recordingFolderPath`). Only a failure to save the video
// fails the whole; the later steps report what went wrong beside the saved take.
Result<FinishedRecording> finish_recording(TakeStreams& streams, const std::string& id,
                                           const json& metadata, const media::Tools& tools = {});

} // namespace lumivane::recording
