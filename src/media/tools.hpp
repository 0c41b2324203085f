#pragma once
// ffmpeg and ffprobe: finding them once per process, running them with captured
// output, and the small media operations the studio shares. Every call blocks; the
// studio calls them from its worker-pool tasks.
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::media {

namespace fs = std::filesystem;

// A program path chosen on first use and then fixed for the life of the process. Two
// threads asking at once run the search once; the second waits for the first.
class CommandPathCell {
  public:
    const std::string& get(const std::function<std::string()>& find) {
        std::call_once(once_, [&] { value_ = find(); });
        return value_;
    }

  private:
    std::once_flag once_;
    std::string value_;
};

extern CommandPathCell FFMPEG_COMMAND_PATH;
extern CommandPathCell FFPROBE_COMMAND_PATH;

// The places tried for a tool, in order: the environment variable (trimmed, when set
// and not blank), HOME/.local/bin, the npm static build inside the recordings folder,
// /opt/homebrew/bin, /usr/local/bin, and the bare name (found through PATH).
std::vector<std::string> command_candidates(std::string_view env_name, std::string_view name);
// The first candidate whose "-version" run exits with 0; the bare name when none does.
std::string command_path(std::string_view env_name, std::string_view name);
const std::string& ffmpeg_path();
const std::string& ffprobe_path();

// Which programs the operations below start: the found ffmpeg/ffprobe unless given.
struct Tools {
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
    std::string ffmpeg_program() const { return ffmpeg ? *ffmpeg : ffmpeg_path(); }
    std::string ffprobe_program() const { return ffprobe ? *ffprobe : ffprobe_path(); }
};

// How a take or another media file is handed to ffmpeg or ffprobe: its format named
// from its extension (.webm/.mkv Matroska, .mp4/.mov/.m4v/.m4a MP4, .mp3, .wav) and only
// plain files allowed, so a file whose bytes are a playlist or a concat list cannot make
// the tool pick a format by content and read other files or the network:
// {"-protocol_whitelist", "file", "-f", format, "-i", "file:" + path}. Fails for any
// other extension ("{name} is not a media file LumiVane reads.") and for anything but a
// regular file (a symbolic link is not followed: files::require_regular_file).
Result<std::vector<std::string>> input_arguments(const fs::path& path);

// Runs a tool to its end. "Could not start {label}: {error}", "{label} failed: {line}"
// or "{label} failed." when it printed nothing to standard error. {line} is the last line
// of its standard error (where ffmpeg says what went wrong, after its banner and input
// description); the whole of it goes to the log.
Status run_command(const std::vector<std::string>& argv, std::string_view label);

// The last non-blank line of a tool's output, trimmed.
std::string last_line(std::string_view output);
// Writes a failed tool's output to the log (standard error), under its label.
void log_tool_output(std::string_view label, std::string_view output);
// Whether the file has at least one audio stream (ffprobe).
Result<bool> has_audio_stream(const fs::path& path, const Tools& tools = {});

// At most this much of a stream is kept by read_process_stream_tail.
inline constexpr std::size_t kStreamTailBytes = 24576;

// Every tool run below is started with this: the tool is killed with the app (see
// process::Options::die_with_parent).
process::Options tool_options();

// Reads a pipe to its end on a thread of its own, keeping only the last
// kStreamTailBytes; the result is that tail as text (invalid UTF-8 replaced), trimmed.
// Closes `fd` when the stream ends.
std::future<std::string> read_process_stream_tail(UniqueFd fd);

// A long tool run whose standard output and error are drained by two tail readers, so
// neither pipe fills up and memory stays bounded however much the tool prints.
class TailedRun {
  public:
    struct Finished {
        int exit_code = -1;
        int signal = 0;
        std::string out_tail;
        std::string err_tail;
        bool success() const { return signal == 0 && exit_code == 0; }
    };
    static Result<TailedRun> start(const std::vector<std::string>& argv);
    TailedRun(TailedRun&&) = default;
    TailedRun& operator=(TailedRun&&) = default;
    // nullopt while the tool still runs after `limit`.
    std::optional<Finished> wait_for(std::chrono::milliseconds limit);
    Finished wait();
    Finished kill();

  private:
    TailedRun(process::Child child, std::future<std::string> out, std::future<std::string> err)
        : out_(std::move(out)), err_(std::move(err)), child_(std::move(child)) {}
    Finished finish(const process::Output& status);
    // The child goes first when a run is dropped unfinished: it is killed, which ends
    // the streams the readers are waiting on.
    std::future<std::string> out_;
    std::future<std::string> err_;
    process::Child child_;
};

// run_command for long runs: the same messages, with the stderr tail as the error text.
Status run_long_command(const std::vector<std::string>& argv, std::string_view label);

// Seconds of media, from ffprobe, else from the "Duration:" line of ffmpeg's input
// description.
Result<double> media_duration_seconds(const fs::path& path, const Tools& tools = {});
// How long a take lasts: the longer of its file's media duration and the duration its
// metadata (the take's timeline) gives, either one when the other cannot be had. A take
// recorded before its recorder kept frames through stillness ends its file at the last
// screen change while its timeline runs on to Stop, and the studio works on the whole
// take; a file longer than its timeline still has all its media used.
Result<double> video_duration_seconds(const fs::path& path, const json& metadata,
                                      const Tools& tools = {});
// Frames per second of the first video stream: its average rate, else its base rate.
Result<double> video_frame_rate(const fs::path& path, const Tools& tools = {});
// Presentation times (seconds, ascending) of the first video stream's frames, read from
// the container's packets (no decoding); empty when the file has no video. A take's
// frames are as far apart as its screen was still, so these, not a frame count, say
// which frame is shown when.
Result<std::vector<double>> video_frame_times(const fs::path& path, const Tools& tools = {});
// Frames of the first video stream as the container counts them (no decoding).
Result<std::uint64_t> video_frame_count(const fs::path& path, const Tools& tools = {});
// "durationMs", else the latest event time, in seconds.
std::optional<double> metadata_duration_seconds(const json& metadata);
// The duration in an ffmpeg input description (standard error of "ffmpeg -i file").
Result<double> duration_from_ffmpeg_description(std::string_view description);

// MP3 (libmp3lame, 192 kbit/s) silence, stereo 44.1 kHz, at least 0.08 s long.
Status write_silence_audio(const fs::path& output, double seconds, const Tools& tools = {});
// The input extended with silence (or cut) to exactly `seconds` (at least 0.08).
Status pad_audio_to_duration(const fs::path& input, const fs::path& output, double seconds,
                             const Tools& tools = {});
// The input followed by `seconds` of silence; 0.04 s or less copies the input unchanged.
Status append_silence_to_audio(const fs::path& input, const fs::path& output, double seconds,
                               const Tools& tools = {});
// An ffmpeg concat-demuxer list naming `paths` in order.
Status write_concat_list(const fs::path& list, const std::vector<fs::path>& paths);
// Writes (replacing) the file; no bytes leaves an empty file and "{label} was empty.".
Status write_bytes(const fs::path& path, std::string_view bytes, std::string_view label);

// Seconds written with exactly three decimals, as the tools are given them.
std::string seconds_text(double seconds);

} // namespace lumivane::media
