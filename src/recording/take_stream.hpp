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

// One packet of a take's track: its timestamp in the stream's own units, and its start
// and length in seconds (length 0 where the file gives none, as for the recorder's
// video frames).
struct TakePacket {
    std::int64_t pts = 0;
    double start = 0;
    double length = 0;
};
// A take's first video and first audio track, from its packets (no decoding).
struct TakeTracks {
    std::vector<TakePacket> video;
    std::vector<TakePacket> audio;
};
Result<TakeTracks> read_take_tracks(const std::filesystem::path& video,
                                    const media::Tools& tools = {});

// A stretch of a take without sound samples: the recorder's audio was starved (a busy
// machine) and its timestamps jump.
struct SoundGap {
    double at = 0;
    double seconds = 0;
};
// How a take's sound is made to run whole beside its picture, which is the take's clock
// and ends at its last frame. A track with gaps (at its start, inside, or short of the
// picture's end) is laid out again by its timestamps, silence in every gap, and cut at
// the picture's end (`refill`, re-encoding the sound only). Otherwise the sound is
// copied; when it runs on past the last frame (the recorder's last sound packet, up to
// 60 ms, reaches past the picture at Stop), the packets from `drop_from` on are left out
// where that ends the sound nearer the picture's end.
struct SoundPlan {
    double picture_end = 0;
    std::vector<SoundGap> gaps; // the silences a refill puts in
    bool refill = false;
    std::optional<std::int64_t> drop_from;
};
// Gaps up to this long are the container's rounding of timestamps (whole milliseconds).
inline constexpr double kStampRoundingSeconds = 0.002;
// Sound missing for longer than this in all (at its start, inside and before the
// picture's end) is filled.
inline constexpr double kSoundGapSlackSeconds = 0.02;
SoundPlan plan_take_sound(const TakeTracks& tracks);

// Gives a saved take its duration and seek index: ffmpeg copies its streams into a
// hidden file beside it, which then replaces it. Its sound is made to end with its
// picture and, where it has gaps, is re-encoded with silence in them (plan_take_sound);
// the answer says what was done. When that fails the take stays exactly as recorded and
// the failure is returned.
Result<SoundPlan> remux_take(const std::filesystem::path& video, const media::Tools& tools = {});

// Logs the gaps a take's sound had (filled with silence) in its timeline's events: one
// "sound-gaps" event at the first (in time order among the events), with their count, total and the
// first kSoundGapsListed of them ({atMs, ms}). Answers that event.
inline constexpr std::size_t kSoundGapsListed = 200;
json log_sound_gaps(json& timeline, const std::vector<SoundGap>& gaps);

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
    json sound_gaps;            // the "sound-gaps" event logged in the timeline, or null
};
json to_json(const FinishedRecording& r);

// Finishes the take `id` (see TakeStreams::finish), then gives it its duration and seek
// index (remux_take) and merges `metadata` into its timeline with its path and folder
// filled in (`recordingPath`, `recordingFolderPath`). Only a failure to save the video
// fails the whole; the later steps report what went wrong beside the saved take.
Result<FinishedRecording> finish_recording(TakeStreams& streams, const std::string& id,
                                           const json& metadata, const media::Tools& tools = {});

} // namespace lumivane::recording
