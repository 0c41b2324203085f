#include "studio/take_export.hpp"

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace lumivane::studio {

namespace {

// The hidden name a file is written under until it is complete: ".lumivane-export-XXXXXX".
constexpr std::string_view kSpoolPrefix = "lumivane-export-";
constexpr std::string_view kExportLabel = "Export";

// Calls `progress` with each new whole percentage, never going back.
class ProgressSteps {
  public:
    explicit ProgressSteps(const ExportProgress& progress) : progress_(progress) {}
    void report(double fraction) {
        if (!progress_ || !std::isfinite(fraction))
            return;
        auto percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
        if (percent <= last_)
            return;
        last_ = percent;
        progress_(static_cast<unsigned>(percent));
    }

  private:
    const ExportProgress& progress_;
    int last_ = -1;
};

// The last line of ffmpeg's error output that says what went wrong: its closing
// "Conversion failed!" says nothing a user can act on when a line before it does.
std::string failure_line(std::string_view err) {
    constexpr std::string_view kClosing = "Conversion failed!";
    std::string_view said = err;
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back())))
        said.remove_suffix(1);
    if (said.ends_with(kClosing))
        said.remove_suffix(kClosing.size());
    if (auto line = media::last_line(said); !line.empty())
        return line;
    return media::last_line(err);
}

// The microseconds of an "out_time_us=" (or the older, misnamed "out_time_ms=", also in
// microseconds) line of ffmpeg's -progress report.
std::optional<long long> progress_microseconds(std::string_view line) {
    for (std::string_view key : {"out_time_us=", "out_time_ms="}) {
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        long long value = 0;
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (ec == std::errc() && value >= 0)
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// Runs ffmpeg (whose arguments ask for "-progress pipe:1"), turning its report into
// progress against `seconds` of output. Its error output is drained on a thread of its
// own, so that neither pipe fills.
Status run_with_progress(const std::vector<std::string>& argv, double seconds,
                         ProgressSteps& steps) {
    UniqueFd out[2], err[2];
    for (UniqueFd* ends : {out, err}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return fail("Could not start ffmpeg: " + files::os_error(errno));
        ends[0].reset(fds[0]);
        ends[1].reset(fds[1]);
    }
    process::Options options = media::tool_options();
    options.capture = false;
    options.stdout_fd = out[1].get();
    options.stderr_fd = err[1].get();
    auto child = process::Child::start(argv, options);
    if (!child)
        return fail("Could not start ffmpeg: " + child.error());
    out[1].reset();
    err[1].reset();
    auto err_tail = media::read_process_stream_tail(std::move(err[0]));

    std::string pending;
    char chunk[4096];
    while (true) {
        ssize_t n = ::read(out[0].get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk, std::size_t(n));
        std::size_t start = 0;
        for (auto nl = pending.find('\n'); nl != std::string::npos;
             nl = pending.find('\n', start)) {
            std::string_view line(pending.data() + start, nl - start);
            if (auto us = progress_microseconds(line); us && seconds > 0)
                // Short of the end until ffmpeg has finished the file.
                steps.report(std::min(0.99, double(*us) / 1e6 / seconds));
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    out[0].reset();
    process::Output status = child->wait();
    std::string err_text = err_tail.get();
    if (status.success())
        return {};
    if (!err_text.empty())
        media::log_tool_output(kExportLabel, err_text);
    std::string line = failure_line(err_text);
    if (line.empty())
        return fail(std::string("Export failed: ffmpeg stopped without saying why."));
    return fail("Export failed: " + line);
}

// A new hidden file beside `target`, for the export to be written into.
Result<std::unique_ptr<files::SpoolFile>> spool_beside(const fs::path& target) {
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return fail("Export failed: the folder " + folder.string() + " is not there.");
    // What an export killed half-way (with the app) left behind.
    files::remove_abandoned_spools(folder, kSpoolPrefix);
    auto spool = files::SpoolFile::create(folder, kSpoolPrefix);
    if (!spool)
        return fail("Export failed: could not write in " + folder.string() + ": " + spool.error());
    return spool;
}

// Puts the finished file at its name, readable as a file the user saved would be.
Status put_in_place(files::SpoolFile& spool, const fs::path& target) {
    if (::chmod(spool.path().c_str(), 0644) != 0)
        return fail("Export failed: " + files::os_error(errno));
    if (auto moved = spool.replace(target); !moved)
        return fail("Export failed: could not save " + target.string() + ": " + moved.error());
    return {};
}

bool is_mp4(const fs::path& path) {
    std::string ext = text::ascii_lower(path.extension().string());
    return ext == ".mp4" || ext == ".m4v";
}

// Copies `from` into the spool, reporting the share of bytes copied.
Status copy_into(const fs::path& from, files::SpoolFile& spool, ProgressSteps& steps) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return fail("Export failed: could not read " + from.string() + ": " +
                    files::os_error(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return fail("Export failed: " + files::os_error(errno));
    const double total = double(st.st_size);
    double copied = 0;
    std::string buffer(1 << 20, '\0');
    while (true) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("Export failed: could not read " + from.string() + ": " +
                        files::os_error(errno));
        if (n == 0)
            break;
        if (auto written = spool.append(std::string_view(buffer.data(), std::size_t(n))); !written)
            return fail("Export failed: " + written.error());
        copied += double(n);
        if (total > 0)
            steps.report(std::min(0.99, copied / total));
    }
    if (auto done = spool.finish(); !done)
        return fail("Export failed: " + done.error());
    return {};
}

} // namespace

fs::path free_export_path(const fs::path& folder, std::string_view stem, std::string_view ext) {
    for (unsigned n = 1;; ++n) {
        std::string name(stem);
        if (n > 1)
            name += " (" + std::to_string(n) + ")";
        name += ext;
        fs::path candidate = folder / name;
        std::error_code ec;
        if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found)
            return candidate;
    }
}

std::string export_file_name(const fs::path& source) {
    std::string stem = source.stem().string();
    if (stem.empty() || stem.starts_with('.'))
        stem = "LumiVane video" + stem;
    return stem + ".mp4";
}

Status export_take_mp4(const fs::path& take, const fs::path& target,
                       const FileExportOptions& options) {
    auto input = media::input_arguments(take);
    if (!input)
        return fail("Export failed: " + input.error());
    auto seconds = media::media_duration_seconds(take, options.tools);
    if (!seconds)
        return fail("Export failed: " + seconds.error());
    auto sound = media::has_audio_stream(take, options.tools);
    if (!sound)
        return fail("Export failed: " + sound.error());
    auto spool = TRY(spool_beside(target));
    ProgressSteps steps(options.progress);
    steps.report(0);

    std::vector<std::string> argv = {options.tools.ffmpeg_program(), "-hide_banner", "-nostdin",
                                     "-nostats", "-y"};
    argv.insert(argv.end(), input->begin(), input->end());
    if (!*sound)
        // A silent track as long as the take (the lavfi source names no file).
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
    argv.insert(argv.end(), {"-map", "0:v:0", "-map", *sound ? "0:a:0" : "1:a:0"});
    // Frames at the times the take has them: none added for a still screen, none dropped,
    // no time rounded to a frame rate. Without B-frames every frame is stored in the order
    // it shows, so a player that goes by decoding times sees the same times.
    argv.insert(argv.end(),
                {"-fps_mode", "passthrough", "-enc_time_base:v", "-1", "-c:v", "libx264", "-preset",
                 "veryfast", "-crf", "18", "-bf", "0", "-pix_fmt", "yuv420p"});
    // Where the take's sound stalled, silence, so what follows stays in time; after its
    // end, silence to the take's end, so that the export lasts as long as the take (the
    // last picture stays on).
    argv.insert(argv.end(), {"-af", "aresample=async=1:first_pts=0,apad", "-c:a", "aac", "-b:a",
                             "160k", "-t", media::seconds_text(*seconds)});
    argv.insert(argv.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-f", "mp4",
                             "file:" + spool->path().string()});
    TRY(run_with_progress(argv, *seconds, steps));
    TRY(put_in_place(*spool, target));
    steps.report(1);
    return {};
}

Status export_final_video(const fs::path& video, const fs::path& target,
                          const FileExportOptions& options) {
    if (auto regular = files::require_regular_file(video); !regular)
        return fail("Export failed: " + regular.error());
    auto spool = TRY(spool_beside(target));
    ProgressSteps steps(options.progress);
    steps.report(0);
    if (is_mp4(video)) {
        TRY(copy_into(video, *spool, steps));
    } else {
        auto input = media::input_arguments(video);
        if (!input)
            return fail("Export failed: " + input.error());
        auto seconds = media::media_duration_seconds(video, options.tools);
        if (!seconds)
            return fail("Export failed: " + seconds.error());
        std::vector<std::string> argv = {options.tools.ffmpeg_program(), "-hide_banner", "-nostdin",
                                         "-nostats", "-y"};
        argv.insert(argv.end(), input->begin(), input->end());
        argv.insert(argv.end(), {"-map", "0", "-c", "copy", "-movflags", "+faststart", "-progress",
                                 "pipe:1", "-f", "mp4", "file:" + spool->path().string()});
        TRY(run_with_progress(argv, *seconds, steps));
    }
    TRY(put_in_place(*spool, target));
    steps.report(1);
    return {};
}

} // namespace lumivane::studio
