/*
 * Re-encodes a guided clean take to an H.264/AAC MP4 with ffmpeg, under a time limit. The take's
 * duration comes from its metadata, else from probing the file, else 60 seconds. That duration
 * sets the output length and, unless the caller gives a limit, the time limit too. The process is
 * polled until it ends or the deadline passes, at which point it is killed. Failures carry the
 * tail of its output.
 */
#include "studio/guided_export.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lumivane::studio {

namespace {

constexpr std::string_view kExportStep = "FFmpeg guided clean take export";

} // namespace

std::chrono::seconds guided_export_time_limit(double seconds) {
    // Worked values: 30 s gives 180 s; 10 s gives 100, raised to 120; 100 s gives 460, lowered to
    // 420. NaN or infinity yields 420, and a negative duration ends at 120.
    double limit = std::ceil(4 * seconds) + 60;
    if (!std::isfinite(limit))
        limit = 420;
    return std::chrono::seconds(static_cast<long long>(std::clamp(limit, 120.0, 420.0)));
}

Status export_guided_clean_take_mp4(const fs::path& video, const fs::path& output,
                                    const json& metadata, const GuidedExportOptions& options) {
    double d = 60;
    if (auto from_metadata = media::metadata_duration_seconds(metadata))
        d = *from_metadata;
    else if (auto probed = media::media_duration_seconds(video, options.tools))
        d = *probed;
    const std::chrono::milliseconds limit =
        options.limit ? *options.limit : std::chrono::milliseconds(guided_export_time_limit(d));
    const std::string step(kExportStep);
    std::vector<std::string> argv = {options.tools.ffmpeg_program(), "-y"};
    for (auto& a : TRY(media::input_arguments(video)))
        argv.push_back(std::move(a));
    // "-t" cuts the output at the duration. "0:a?" maps audio only when the take has some, so a
    // silent take still exports.
    argv.insert(argv.end(), {"-t",         media::seconds_text(d),
                             "-map",       "0:v:0",
                             "-map",       "0:a?",
                             "-c:v",       "libx264",
                             "-preset",    "veryfast",
                             "-crf",       "18",
                             "-pix_fmt",   "yuv420p",
                             "-c:a",       "aac",
                             "-b:a",       "160k",
                             "-shortest",  "-movflags",
                             "+faststart", output.string()});
    auto run = media::TailedRun::start(argv);
    if (!run)
        return fail("Could not start " + step + ": " + run.error());
    auto tail_of = [](const media::TailedRun::Finished& f) {
        // The stderr tail is preferred; the stdout tail is used only when stderr said nothing.
        return f.err_tail.empty() ? f.out_tail : f.err_tail;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is checked between waits, so a kill comes roughly one poll after the limit at
    // most.
    constexpr std::chrono::milliseconds kPoll(150);
    while (true) {
        if (auto done = run->wait_for(kPoll)) {
            if (done->success())
                return {};
            std::string tail = tail_of(*done);
            return fail(tail.empty() ? step + " failed." : step + " failed: " + tail);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            auto killed = run->kill();
            std::string tail = tail_of(killed);
            // Adding 999 ms rounds the reported seconds up: a 1500 ms limit reads "2 seconds", and
            // 180000 ms reads "180".
            std::string head = step + " timed out after " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                  limit + std::chrono::milliseconds(999))
                                                  .count()) +
                               " seconds";
            return fail(tail.empty() ? head + "." : head + ": " + tail);
        }
    }
}

} // namespace lumivane::studio
