/*
 * Finds the ffmpeg and ffprobe programs once per process and wraps every run of them. Candidate
 * paths are tried with a "-version" run, and the winner is cached in a CommandPathCell that Tools
 * falls back to when it names no program. A media file reaches a tool only through
 * input_arguments, which fixes its format from the extension; the probes extend those arguments
 * through probe_argv and parse ffprobe's plain-text output, with ffmpeg's stderr description as a
 * duration fallback. Short runs go through process::run and report the last stderr line, while
 * TailedRun drains stdout and stderr on two reader threads so long runs keep only bounded tails.
 * The audio helpers build ffmpeg argument lists and end them with the same MP3 encoder settings.
 */
#include "media/tools.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace lumivane::media {

// Defined here so that ffmpeg_path, ffprobe_path and every Tools without an explicit program share
// one cached search result per process.
CommandPathCell FFMPEG_COMMAND_PATH;
CommandPathCell FFPROBE_COMMAND_PATH;

namespace {

// The lavfi silence source: write_silence_audio uses it as its only input and
// append_silence_to_audio as its second, so both produce the same stereo 44.1 kHz layout.
constexpr const char* kSilenceSource = "anullsrc=channel_layout=stereo:sample_rate=44100";
// Cap on each candidate's "-version" run in command_path; a candidate still running after it is
// killed and skipped.
constexpr auto kVersionProbeLimit = std::chrono::seconds(10);

// A decimal number, the whole text (an optional leading "+" allowed).
std::optional<double> parse_number(std::string_view text) {
    // The plus is stripped by hand because std::from_chars rejects a leading '+'; a lone "+"
    // becomes empty and fails on the next check.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    // from_chars skips no whitespace, so " 2.5" or "2.5 " fails the end check; "inf" and "nan" do
    // parse, which is why callers test isfinite.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

double at_least_minimum(double seconds) {
    // NaN is mapped to the floor explicitly because std::max(NaN, 0.08) returns the NaN: every
    // comparison with it is false. Examples: 0.05 gives 0.08, and 1.5 stays 1.5.
    if (std::isnan(seconds))
        return 0.08;
    return std::max(seconds, 0.08);
}

std::vector<std::string> mp3_output(std::vector<std::string> argv, const fs::path& output) {
    // The encoder arguments come before the output path, which ffmpeg takes last; argv is taken by
    // value so callers can move theirs in.
    for (const char* a : {"-codec:a", "libmp3lame", "-b:a", "192k"})
        argv.emplace_back(a);
    argv.push_back(output.string());
    return argv;
}

// ffprobe's arguments: `before`, then the file's input arguments, then `after`.
Result<std::vector<std::string>> probe_argv(const fs::path& path, std::vector<std::string> before,
                                            std::initializer_list<const char*> after) {
    // Fails before any tool starts when the file's extension or file type is rejected.
    auto input = TRY(input_arguments(path));
    before.insert(before.end(), input.begin(), input.end());
    for (const char* a : after)
        before.emplace_back(a);
    return before;
}

} // namespace

std::string seconds_text(double seconds) {
    char buf[64];
    // Example: 1.5 becomes "1.500" and 2.0004 becomes "2.000"; snprintf never writes past buf.
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    return buf;
}

std::vector<std::string> command_candidates(std::string_view env_name, std::string_view name) {
    std::vector<std::string> out;
    if (const char* v = std::getenv(std::string(env_name).c_str())) {
        std::string raw = v;
        std::string value = text::trim(raw);
        // The variable is used only when utf8_lossy leaves the raw text unchanged, that is when it
        // is already valid UTF-8; a blank value is dropped as well.
        if (!value.empty() && text::utf8_lossy(raw) == raw)
            out.push_back(value);
    }
    const char* home = std::getenv("HOME");
    // HOME-based candidates are skipped when HOME is unset or empty, so no relative path such as
    // ".local/bin" is ever tried.
    if (home && *home) {
        fs::path h(home);
        out.push_back((h / ".local" / "bin" / name).string());
        fs::path folder = h / "Downloads" / "LumiVane-Recordings" / "node_modules";
        // Only the names ffprobe and ffmpeg get a static-build candidate; any other name gets
        // none.
        if (name == "ffprobe")
            out.push_back(
                (folder / "ffprobe-static" / "bin" / "darwin" / "arm64" / "ffprobe").string());
        else if (name == "ffmpeg")
            out.push_back((folder / "ffmpeg-static" / "ffmpeg").string());
    }
    out.push_back((fs::path("/opt/homebrew/bin") / name).string());
    out.push_back((fs::path("/usr/local/bin") / name).string());
    // The bare name comes last, so a PATH lookup is the final attempt.
    out.emplace_back(name);
    return out;
}

std::string command_path(std::string_view env_name, std::string_view name) {
    // Candidates are tried in order, and the first whose "-version" run exits successfully wins; a
    // start failure, a timeout or a nonzero exit moves on to the next one.
    for (const auto& candidate : command_candidates(env_name, name)) {
        auto child = process::Child::start({candidate, "-version"}, tool_options());
        if (!child)
            continue;
        auto out = child->wait_for(kVersionProbeLimit, std::chrono::milliseconds(10));
        // With no result within the limit, the child is killed so that a hanging candidate does
        // not outlive the search.
        if (!out) {
            child->kill();
            continue;
        }
        if (out->success())
            return candidate;
    }
    // Falling back to the bare name means later runs surface the tool's own start error instead of
    // this search failing.
    return std::string(name);
}

const std::string& ffmpeg_path() {
    // The search runs on the first call only; the returned reference stays valid for the whole
    // process because the cell is a global.
    return FFMPEG_COMMAND_PATH.get([] { return command_path("LUMIVANE_FFMPEG", "ffmpeg"); });
}

const std::string& ffprobe_path() {
    return FFPROBE_COMMAND_PATH.get([] { return command_path("LUMIVANE_FFPROBE", "ffprobe"); });
}

Result<std::vector<std::string>> input_arguments(const fs::path& path) {
    static constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
        {".webm", "matroska"}, {".mkv", "matroska"}, {".mp4", "mov"}, {".mov", "mov"},
        {".m4v", "mov"},       {".m4a", "mov"},      {".mp3", "mp3"}, {".wav", "wav"},
    };
    // The extension is lowercased first, so ".MP4" matches ".mp4"; no extension, or one missing
    // from kFormats such as ".ogg", falls through to the failure below.
    const std::string ext = text::ascii_lower(path.extension().string());
    for (const auto& [known, format] : kFormats) {
        if (ext != known)
            continue;
        // The tool opens the name itself and would follow a link there.
        TRY(files::require_regular_file(path));
        // The "file:" prefix keeps a name containing a colon from being read as another protocol,
        // and the whitelist confines the tool to local files.
        return std::vector<std::string>{"-protocol_whitelist", "file", "-f",
                                        std::string(format),   "-i",   "file:" + path.string()};
    }
    return fail(path.filename().string() + " is not a media file LumiVane reads.");
}

process::Options tool_options() {
    process::Options options;
    // TailedRun::start copies these options and then switches capture off for its own pipes.
    options.die_with_parent = true;
    return options;
}

Status run_command(const std::vector<std::string>& argv, std::string_view label) {
    // Blocks until the tool ends; success() decides the outcome, and only a failure looks at the
    // error text.
    auto out = process::run(argv, tool_options());
    if (!out)
        return fail("Could not start " + std::string(label) + ": " + out.error());
    if (out->success())
        return {};
    std::string err = out->error_text();
    if (err.empty())
        return fail(std::string(label) + " failed.");
    // The full stderr goes to the log, while only its last line goes into the message, which keeps
    // the Status short.
    log_tool_output(label, err);
    return fail(std::string(label) + " failed: " + last_line(err));
}

std::string last_line(std::string_view output) {
    // Works backwards: it strips trailing whitespace, takes the text after the last CR or LF and
    // trims it; if that leaves nothing, the text before that line is tried next. Example: "a\nb
    // \n\n" gives "b".
    while (!output.empty()) {
        auto end = output.find_last_not_of(" \t\r\n");
        // Only whitespace remains, so there is no line.
        if (end == std::string_view::npos)
            return {};
        output = output.substr(0, end + 1);
        auto start = output.find_last_of("\r\n");
        std::string line =
            text::trim(start == std::string_view::npos ? output : output.substr(start + 1));
        if (!line.empty())
            return line;
        // No newline left means the whole remainder was the last line, so the loop ends.
        output = start == std::string_view::npos ? std::string_view{} : output.substr(0, start);
    }
    return {};
}

void log_tool_output(std::string_view label, std::string_view output) {
    // std::endl flushes, so the output reaches the log even if the process ends soon after.
    std::cerr << "[lumivane] " << label << " failed; its output:\n" << output << std::endl;
}

std::future<std::string> read_process_stream_tail(UniqueFd fd) {
    // std::launch::async gives each stream its own thread, so both pipes drain at once; a future
    // from std::async waits for its thread when destroyed.
    return std::async(std::launch::async, [fd = std::move(fd)] {
        std::string tail;
        char chunk[4096];
        while (true) {
            ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            // A read interrupted by a signal is retried; any other error ends the stream like
            // end-of-file and keeps what was read.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            tail.append(chunk, std::size_t(n));
            // Trimming after each chunk bounds memory to kStreamTailBytes plus one 4096-byte
            // chunk, and only the newest bytes survive. Example: once 24576 bytes are held, a
            // further 4096 push out the oldest 4096.
            if (tail.size() > kStreamTailBytes)
                tail.erase(0, tail.size() - kStreamTailBytes);
        }
        // Cutting at a byte count can split a UTF-8 sequence at the front; utf8_lossy replaces
        // such bytes rather than failing.
        return text::trim(text::utf8_lossy(tail));
    });
}

Result<TailedRun> TailedRun::start(const std::vector<std::string>& argv) {
    // [0] read end (kept by the reader), [1] write end (the child's; ours closes here).
    UniqueFd out[2], err[2];
    // O_CLOEXEC keeps every pipe end from leaking into the child through exec; the child gets its
    // write ends only through stdout_fd and stderr_fd.
    for (UniqueFd* ends : {out, err}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return fail(files::os_error(errno));
        ends[0].reset(fds[0]);
        ends[1].reset(fds[1]);
    }
    process::Options options = tool_options();
    // Capture is off because the two tail readers, not process::Child, consume the output.
    options.capture = false;
    options.stdout_fd = out[1].get();
    options.stderr_fd = err[1].get();
    auto child = TRY(process::Child::start(argv, options));
    // The readers see end-of-file only after every write end is closed, so keeping the parent's
    // copies open would leave both reader threads blocked forever.
    out[1].reset();
    err[1].reset();
    // If the child failed to start, TRY has already returned and all four ends have closed through
    // UniqueFd, so no reader thread ever exists.
    return TailedRun(std::move(child), read_process_stream_tail(std::move(out[0])),
                     read_process_stream_tail(std::move(err[0])));
}

// Each std::future allows only one get(), so finish may run at most once per run. Here get() also
// waits until each reader reaches end-of-file.
TailedRun::Finished TailedRun::finish(const process::Output& status) {
    Finished f;
    f.exit_code = status.exit_code;
    f.signal = status.signal;
    f.out_tail = out_.get();
    f.err_tail = err_.get();
    return f;
}

std::optional<TailedRun::Finished> TailedRun::wait_for(std::chrono::milliseconds limit) {
    auto status = child_.wait_for(limit);
    // A timeout returns before finish, so the futures stay valid and the run can still be waited
    // on or killed.
    if (!status)
        return std::nullopt;
    return finish(*status);
}

TailedRun::Finished TailedRun::wait() {
    return finish(child_.wait());
}

TailedRun::Finished TailedRun::kill() {
    // The tool is killed, but whatever it printed before dying is still collected as the tails.
    return finish(child_.kill());
}

// Same outcome rules as run_command, but stderr is the bounded tail, so the logged text is at most
// the last kStreamTailBytes.
Status run_long_command(const std::vector<std::string>& argv, std::string_view label) {
    auto run = TailedRun::start(argv);
    if (!run)
        return fail("Could not start " + std::string(label) + ": " + run.error());
    auto done = run->wait();
    if (done.success())
        return {};
    if (done.err_tail.empty())
        return fail(std::string(label) + " failed.");
    log_tool_output(label, done.err_tail);
    return fail(std::string(label) + " failed: " + last_line(done.err_tail));
}

// Example: "Duration: 00:01:02.50, start: 0.000000" gives 0*3600 + 1*60 + 2.5 = 62.5 seconds.
Result<double> duration_from_ffmpeg_description(std::string_view description) {
    std::string text = text::trim(text::utf8_lossy(description));
    // Every failure quotes the whole trimmed description, so the message shows what ffmpeg
    // actually printed.
    auto missing = [&]() -> Result<double> {
        if (text.empty())
            return fail("FFmpeg did not report a media duration.");
        return fail("FFmpeg did not report a media duration: " + text);
    };
    auto at = text.find("Duration:");
    if (at == std::string::npos)
        return missing();
    // 9 is the length of "Duration:"; the field runs to the next comma, or to the end of the text
    // when there is none.
    std::string_view rest = std::string_view(text).substr(at + 9);
    rest = rest.substr(0, rest.find(','));
    std::string field = text::trim(rest);
    double parts[3];
    std::size_t pos = 0;
    // Exactly three colon-separated parts are read. With fewer, pos passes the end and "01:02"
    // fails; parts after the third are ignored.
    for (int i = 0; i < 3; ++i) {
        if (pos > field.size())
            return missing();
        std::size_t colon = field.find(':', pos);
        std::string_view piece = std::string_view(field).substr(
            pos, colon == std::string::npos ? std::string::npos : colon - pos);
        auto n = parse_number(piece);
        if (!n)
            return missing();
        parts[i] = *n;
        pos = colon == std::string::npos ? field.size() + 1 : colon + 1;
    }
    double total = parts[0] * 3600 + parts[1] * 60 + parts[2];
    // Zero, negative and infinite totals fail, so "00:00:00.00" counts as no duration.
    if (!std::isfinite(total) || total <= 0)
        return missing();
    return total;
}

Result<double> media_duration_seconds(const fs::path& path, const Tools& tools) {
    std::string m1;
    // Resolved up front so that a rejected extension or file fails before either tool starts; the
    // same arguments feed the ffmpeg fallback.
    auto input = TRY(input_arguments(path));
    auto probe = process::run(TRY(probe_argv(path, {tools.ffprobe_program(), "-v", "error"},
                                             {"-show_entries", "format=duration", "-of",
                                              "default=noprint_wrappers=1:nokey=1"})),
                              tool_options());
    // Each ffprobe failure only records a message in m1, so the ffmpeg description is still tried,
    // and both messages appear when both fail.
    if (!probe) {
        m1 = "Could not start FFprobe: " + probe.error();
    } else if (!probe->success()) {
        std::string err = probe->error_text();
        m1 = err.empty() ? "FFprobe could not read the media duration."
                         : "FFprobe could not read the media duration: " + err;
    } else {
        // With nokey output ffprobe prints just the number; "N/A" fails parsing, and 0 is treated
        // as an empty duration.
        std::string text = text::trim(probe->out);
        auto value = parse_number(text);
        if (!value)
            m1 = "FFprobe returned an invalid duration: " + text;
        else if (std::isfinite(*value) && *value > 0)
            return *value;
        else
            m1 = "FFprobe returned an empty media duration.";
    }

    std::string m2;
    std::vector<std::string> describe{tools.ffmpeg_program(), "-hide_banner"};
    describe.insert(describe.end(), input.begin(), input.end());
    // The exit status is not checked here: only the description ffmpeg writes to standard error is
    // parsed.
    auto described = process::run(describe, tool_options());
    if (!described) {
        m2 = "Could not start FFmpeg duration probe: " + described.error();
    } else {
        auto d = duration_from_ffmpeg_description(described->err);
        if (d)
            return *d;
        m2 = d.error();
    }
    return fail(m1 + "; FFmpeg duration fallback also failed: " + m2);
}

std::optional<double> metadata_duration_seconds(const json& metadata) {
    if (!metadata.is_object())
        return std::nullopt;
    // durationMs wins when it is a finite positive number; otherwise the largest positive atMs is
    // used. Example: events at 1200 and 4500 ms give 4.5 seconds.
    if (auto it = metadata.find("durationMs"); it != metadata.end() && it->is_number()) {
        double ms = it->get<double>();
        if (std::isfinite(ms) && ms > 0)
            return ms / 1000.0;
    }
    auto events = metadata.find("events");
    if (events == metadata.end() || !events->is_array() || events->empty())
        return std::nullopt;
    std::optional<double> latest;
    // Non-object events, missing or non-numeric times and times of zero or less are skipped; if
    // none remain, there is no duration.
    for (const auto& e : *events) {
        if (!e.is_object())
            continue;
        auto at = e.find("atMs");
        if (at == e.end() || !at->is_number())
            continue;
        double ms = at->get<double>();
        if (std::isfinite(ms) && ms > 0 && (!latest || ms > *latest))
            latest = ms;
    }
    if (!latest)
        return std::nullopt;
    return *latest / 1000.0;
}

Result<double> video_duration_seconds(const fs::path& path, const json& metadata,
                                      const Tools& tools) {
    // Both sources are always computed; the ffprobe error is reported only when the metadata
    // yields nothing either.
    auto d = media_duration_seconds(path, tools);
    auto m = metadata_duration_seconds(metadata);
    if (d && m)
        return std::max(*d, *m);
    if (d)
        return d;
    if (m)
        return *m;
    return fail("Could not determine recording duration. FFprobe reported: " + d.error());
}

Result<double> video_frame_rate(const fs::path& path, const Tools& tools) {
    auto run = process::run(TRY(probe_argv(path, {tools.ffprobe_program(), "-v", "error"},
                                           {"-select_streams", "v:0", "-show_entries",
                                            "stream=avg_frame_rate,r_frame_rate", "-of",
                                            "default=noprint_wrappers=1"})),
                            tool_options());
    if (!run)
        return fail("Could not start FFprobe: " + run.error());
    if (!run->success())
        return fail("FFprobe could not read the frame rate: " + run->error_text());
    // "avg_frame_rate=30/1" and "r_frame_rate=30/1", in either order.
    std::optional<double> average, base;
    std::string_view out = run->out;
    while (!out.empty()) {
        auto end = out.find('\n');
        std::string_view line = out.substr(0, end);
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        std::string value = text::trim(line.substr(eq + 1));
        auto slash = value.find('/');
        // A value without a slash counts as over 1. Example: "30000/1001" gives about 29.97, while
        // "0/0" fails the positivity checks and is skipped.
        auto num = parse_number(value.substr(0, slash));
        auto den = slash == std::string::npos ? std::optional<double>(1.0)
                                              : parse_number(value.substr(slash + 1));
        if (!num || !den || !(*den > 0) || !(*num > 0))
            continue;
        double rate = *num / *den;
        // Only rates from 1 to 240 are kept, so for example "1000/1" is skipped.
        if (!std::isfinite(rate) || rate < 1 || rate > 240)
            continue;
        (key == "avg_frame_rate" ? average : base) = rate;
    }
    // The average rate is preferred; if a key appears twice, its later line overwrites the earlier
    // one.
    if (average)
        return *average;
    if (base)
        return *base;
    return fail(std::string("FFprobe did not report a frame rate."));
}

Result<std::vector<double>> video_frame_times(const fs::path& path, const Tools& tools) {
    auto run = process::run(TRY(probe_argv(path, {tools.ffprobe_program(), "-v", "error"},
                                           {"-select_streams", "v:0", "-show_entries",
                                            "packet=pts_time", "-of", "csv=p=0"})),
                            tool_options());
    if (!run)
        return fail("Could not start FFprobe: " + run.error());
    if (!run->success())
        return fail("FFprobe could not read the frame times: " + run->error_text());
    std::vector<double> times;
    std::string_view out = run->out;
    while (!out.empty()) {
        auto end = out.find('\n');
        std::string line = text::trim(out.substr(0, end));
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        // "N/A" for a packet without a time, and a trailing comma in some versions.
        if (!line.empty() && line.back() == ',')
            line.pop_back();
        // Lines that do not parse, such as "N/A", are dropped rather than failing the whole probe.
        if (auto t = parse_number(line); t && std::isfinite(*t))
            times.push_back(*t);
    }
    // Packets come in decode order, which differs from presentation order when frames are
    // reordered, hence the sort.
    std::sort(times.begin(), times.end());
    return times;
}

Result<std::uint64_t> video_frame_count(const fs::path& path, const Tools& tools) {
    auto run =
        process::run(TRY(probe_argv(path, {tools.ffprobe_program(), "-v", "error"},
                                    {"-select_streams", "v:0", "-show_entries", "stream=nb_frames",
                                     "-of", "default=noprint_wrappers=1:nokey=1"})),
                     tool_options());
    if (!run)
        return fail("Could not start FFprobe: " + run.error());
    if (!run->success())
        return fail("FFprobe could not count the frames: " + run->error_text());
    std::string text = text::trim(run->out);
    if (text.empty())
        return std::uint64_t(0); // no video stream
    auto count = parse_number(text);
    // The count must be a non-negative whole number, so for example "N/A" or "12.5" fails here.
    if (!count || *count < 0 || std::floor(*count) != *count)
        return fail("FFprobe returned an invalid frame count: " + text);
    return std::uint64_t(*count);
}

Result<bool> has_audio_stream(const fs::path& path, const Tools& tools) {
    auto run = process::run({tools.ffprobe_program(), "-v", "error", "-select_streams", "a",
                             "-show_entries", "stream=index", "-of", "csv=p=0", path.string()});
    if (!run)
        return fail("Could not start FFprobe: " + run.error());
    if (!run->success()) {
        log_tool_output("FFprobe", run->error_text());
        return fail("FFprobe could not read " + path.filename().string() + ": " +
                    last_line(run->error_text()));
    }
    // ffprobe prints one line per audio stream index, so any non-blank output means at least one
    // stream.
    return !text::trim(run->out).empty();
}

Status write_silence_audio(const fs::path& output, double seconds, const Tools& tools) {
    // The length is clamped and written with three decimals, so 0.02 becomes "0.080".
    return run_command(mp3_output({tools.ffmpeg_program(), "-y", "-f", "lavfi", "-i",
                                   kSilenceSource, "-t", seconds_text(at_least_minimum(seconds))},
                                  output),
                       "FFmpeg silent narration segment");
}

Status pad_audio_to_duration(const fs::path& input, const fs::path& output, double seconds,
                             const Tools& tools) {
    std::vector<std::string> argv{tools.ffmpeg_program(), "-y"};
    // The input arguments come first so they apply to this input; apad adds endless silence and -t
    // then cuts to the exact length, shortening longer input too.
    for (auto& a : TRY(input_arguments(input)))
        argv.push_back(std::move(a));
    for (auto a : {std::string("-af"), std::string("apad"), std::string("-t"),
                   seconds_text(at_least_minimum(seconds))})
        argv.push_back(std::move(a));
    return run_command(mp3_output(std::move(argv), output), "FFmpeg narration segment padding");
}

Status append_silence_to_audio(const fs::path& input, const fs::path& output, double seconds,
                               const Tools& tools) {
    // Written as a negated comparison so that NaN also takes the copy path; 0.04 itself copies,
    // while 0.05 appends.
    if (!(seconds > 0.04)) {
        std::error_code ec;
        // The copy keeps the input's own encoding, and overwrite_existing replaces an earlier
        // output.
        fs::copy_file(input, output, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return fail("Could not copy narration segment: " + files::os_error(ec.value()));
        return {};
    }
    std::vector<std::string> argv{tools.ffmpeg_program(), "-y"};
    for (auto& a : TRY(input_arguments(input)))
        argv.push_back(std::move(a));
    // Input 0 is the file and input 1 is lavfi silence bounded by the -t placed before it, since
    // that source never ends on its own; concat joins them audio-only into [a], which is mapped to
    // the output.
    for (auto a :
         {std::string("-f"), std::string("lavfi"), std::string("-t"), seconds_text(seconds),
          std::string("-i"), std::string(kSilenceSource), std::string("-filter_complex"),
          std::string("[0:a][1:a]concat=n=2:v=0:a=1[a]"), std::string("-map"), std::string("[a]")})
        argv.push_back(std::move(a));
    return run_command(mp3_output(std::move(argv), output), "FFmpeg narration pause");
}

Status write_concat_list(const fs::path& list, const std::vector<fs::path>& paths) {
    std::string text;
    for (const auto& p : paths) {
        std::string escaped;
        for (char c : p.string()) {
            // A single quote closes the quoted string, adds an escaped quote and reopens it, so
            // it's.mp3 is written as 'it'\''s.mp3'.
            if (c == '\'')
                escaped += "'\\''";
            else
                escaped.push_back(c);
        }
        text += "file '" + escaped + "'\n";
    }
    if (auto w = files::write_atomic(list, text); !w)
        return fail("Could not prepare concat list: " + w.error());
    return {};
}

Status write_bytes(const fs::path& path, std::string_view bytes, std::string_view label) {
    if (auto w = files::write_atomic(path, bytes); !w)
        return fail("Could not save " + std::string(label) + ": " + w.error());
    // The empty check comes after writing, so the file exists even when the call reports it empty.
    if (bytes.empty())
        return fail(std::string(label) + " was empty.");
    return {};
}

} // namespace lumivane::media
