#pragma once
// A take as a screen recorder writes it while the screen sits still: VP9 frames only at
// the moments the picture changed (each a different solid colour, so a frame shown at the
// wrong time cannot pass for the right one), and Opus sound whose packets stop where the
// sound stalled and start again later, with short tones at known times. Times are seconds
// on the take's clock. Also the pixel comparison the studio's picture checks use.
#include "core/process.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::test {

struct GappyTake {
    struct Frame {
        double at;
        std::string colour; // an ffmpeg colour name
    };
    std::vector<Frame> frames;                    // in time order
    double sound_seconds = 0;                     // the sound track's source length
    std::vector<double> tones;                    // where a 0.2 s 1 kHz tone starts
    std::vector<std::pair<double, double>> holes; // spans with no sound packets at all
    int width = 160, height = 120;
};

namespace gappy_detail {
inline std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}
} // namespace gappy_detail

// Writes the take as WebM (VP9 frames at exactly their times, Opus sound); the error text
// of ffmpeg when it fails.
inline std::string write_gappy_take(const std::filesystem::path& path, const GappyTake& take) {
    using gappy_detail::num;
    std::string size = std::to_string(take.width) + "x" + std::to_string(take.height);
    std::string graph, inputs, times;
    for (std::size_t i = 0; i < take.frames.size(); ++i) {
        std::string label = "[f" + std::to_string(i) + "]";
        graph += "color=c=" + take.frames[i].colour + ":s=" + size + ":r=1:d=1" + label + ";";
        inputs += label;
        // Frame i's time: if(eq(N,0),t0,if(eq(N,1),t1,...,tlast))
        if (i + 1 < take.frames.size())
            times += "if(eq(N," + std::to_string(i) + ")," + num(take.frames[i].at) + ",";
        else
            times += num(take.frames[i].at) + std::string(i, ')');
    }
    graph += inputs + "concat=n=" + std::to_string(take.frames.size()) + ",settb=1/1000,setpts='(" +
             times + ")/TB'[v];";
    // 20 ms sound frames, so tones and holes fall on packet boundaries.
    std::string loud = "0";
    for (double t : take.tones)
        loud += "+between(t," + num(t) + "," + num(t + 0.2) + ")";
    std::string kept = "1";
    for (auto [from, to] : take.holes)
        kept += "*not(between(t," + num(from) + "," + num(to) + "))";
    graph += "sine=f=1000:r=48000:samples_per_frame=960:d=" + num(take.sound_seconds) +
             ",volume='if(" + loud + ",0.5,0)':eval=frame,aselect='" + kept + "'[a]";
    auto run = process::run({"ffmpeg",
                             "-v",
                             "error",
                             "-y",
                             "-filter_complex",
                             graph,
                             "-map",
                             "[v]",
                             "-map",
                             "[a]",
                             "-fps_mode",
                             "passthrough",
                             "-enc_time_base:v",
                             "1:1000",
                             "-c:v",
                             "libvpx-vp9",
                             "-deadline",
                             "realtime",
                             "-c:a",
                             "libopus",
                             "-f",
                             "webm",
                             path.string()});
    if (!run)
        return run.error();
    return run->success() ? std::string() : "ffmpeg: " + run->error_text();
}

// The picture of a frame as 8-bit RGB, decoded from a video: the frame with index
// `index` in presentation order (every frame counted, none repeated or dropped).
inline std::string decoded_frame(const std::filesystem::path& video, std::uint64_t index) {
    auto run =
        process::run({"ffmpeg", "-v", "error", "-i", video.string(), "-vf",
                      "select=eq(n\\," + std::to_string(index) + ")", "-fps_mode", "passthrough",
                      "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return run && run->success() ? run->out : std::string();
}

// A solid colour as 8-bit RGB, as ffmpeg draws it.
inline std::string solid_colour(const std::string& colour, int width, int height) {
    auto run = process::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                             "color=c=" + colour + ":s=" + std::to_string(width) + "x" +
                                 std::to_string(height) + ":d=1",
                             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return run && run->success() ? run->out : std::string();
}

// Peak signal-to-noise ratio of two pictures of the same size, in dB (infinite when they
// are equal, 0 when they cannot be compared).
inline double psnr(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double d =
            double(static_cast<unsigned char>(a[i])) - double(static_cast<unsigned char>(b[i]));
        sum += d * d;
    }
    double mse = sum / double(a.size());
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace lumivane::test
