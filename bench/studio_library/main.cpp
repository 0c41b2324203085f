// The studio's recording list over a large recordings folder.
//
//   bench_studio_library [takes=500] [rounds=15]
//
// Writes `takes` take folders into a private recordings folder (each with its video, a
// timeline of 40 events, transcript, script, 12 studio segments, three narration takes
// and two final videos, the last render recorded in the timeline), then lists the folder
// `rounds` times the way the studio's command does (listing plus the JSON answer,
// serialised as the bridge sends it). Side by side, the floor of the same work: one plain
// pass that opens every folder and reads every file in it once.
#include "core/files.hpp"
#include "core/json.hpp"
#include "recording/library.hpp"
#include "studio/library.hpp"
#include "studio/segments.hpp"
#include "support/temp_home.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

using namespace lumivane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), in milliseconds.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void make_take(const fs::path& dir, int n) {
    fs::path folder =
        dir / ("recording_lumivane-product-tour-2026-12-10T23-" + std::to_string(10000 + n) + "Z");
    fs::create_directories(folder);
    write(folder / "rough-video.webm", std::string(4096, 'v'));
    json events = json::array();
    for (int i = 0; i < 40; ++i)
        events.push_back({{"type", i % 3 ? "marker" : "slide"},
                          {"label", "Step " + std::to_string(i + 1)},
                          {"atMs", 1500 * (i + 1)},
                          {"detail", {{"x", 100 + i}, {"y", 200 + i}}}});
    std::vector<studio::StudioScriptSegment> segments;
    std::string script;
    for (int i = 0; i < 12; ++i) {
        studio::StudioScriptSegment s;
        s.id = studio::segment_id(std::size_t(i + 1));
        s.step_number = std::uint64_t(i + 1);
        s.time_window = {std::uint64_t(i) * 5000, std::uint64_t(i + 1) * 5000};
        s.event = {"marker", "Step " + std::to_string(i + 1), "none", std::nullopt};
        s.rough_transcript = "um so here we open the settings page and pick the plan";
        s.revised_script = "Here we open the settings page and choose the plan that fits.";
        script += s.revised_script + "\n\n";
        segments.push_back(std::move(s));
    }
    write(folder / "studio-segments.json", jsonio::pretty(studio::to_json(segments)));
    write(folder / "rough-transcript.txt", std::string(3000, 't'));
    write(folder / "studio-script.txt", script);
    for (auto name : {"studio-narration-coral-calm-executive-product-walkthrough.mp3",
                      "studio-narration-coral-calm-executive-product-walkthrough-02.mp3",
                      "studio-narration-ash.mp3", "final-video-ash.mp4",
                      "final-video-coral-calm-executive-product-walkthrough-02.mp4"})
        write(folder / name, std::string(2048, 'm'));
    json meta = {
        {"version", 1},
        {"app", "LumiVane"},
        {"projectName", "Acme " + std::to_string(n)},
        {"useCase", "Onboarding"},
        {"durationMs", 60000},
        {"events", events},
        {"remix",
         {{"outputPath",
           (folder / "final-video-coral-calm-executive-product-walkthrough-02.mp4").string()},
          {"narrationPath",
           (folder / "studio-narration-coral-calm-executive-product-walkthrough-02.mp3")
               .string()}}}};
    write(folder / "timeline.json", jsonio::pretty(meta));
}

// Every folder opened and every file read once: what any listing must at least touch.
std::size_t read_everything(const fs::path& dir) {
    std::size_t bytes = 0;
    for (const auto& take : fs::directory_iterator(dir))
        for (const auto& file : fs::directory_iterator(take.path()))
            if (auto text = files::read(file.path()))
                bytes += text->size();
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const int takes = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    test::TempHome home;
    auto dir = recording::ensure_recordings_dir();
    if (!dir) {
        std::fprintf(stderr, "%s\n", dir.error().c_str());
        return 1;
    }
    for (int n = 0; n < takes; ++n)
        make_take(*dir, n);

    std::vector<double> listing, floor, build_only, to_json_only, cpu;
    std::size_t answer_bytes = 0, items = 0, bytes_read = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        bytes_read = read_everything(*dir);
        floor.push_back(ms_since(start));

        start = Clock::now();
        const double cpu_start = cpu_ms();
        auto listed = studio::list_audio_enhancement_items();
        if (!listed) {
            std::fprintf(stderr, "%s\n", listed.error().c_str());
            return 1;
        }
        build_only.push_back(ms_since(start));
        auto mid = Clock::now();
        json answer_json = studio::to_json(*listed);
        to_json_only.push_back(ms_since(mid));
        std::string answer = jsonio::compact(answer_json);
        listing.push_back(ms_since(start));
        cpu.push_back(cpu_ms() - cpu_start);
        answer_bytes = answer.size();
        items = listed->size();
    }
    std::printf("takes listed                 : %zu (%zu KiB of files, answer %zu KiB)\n", items,
                bytes_read / 1024, answer_bytes / 1024);
    std::printf("read every file once (floor) : %8.1f ms median of %d\n", median(floor), rounds);
    std::printf("list_audio_enhancement_items : %8.1f ms median of %d (goal: under 200 ms)\n",
                median(listing), rounds);
    std::printf("  CPU time (all threads)     : %8.1f ms median\n", median(cpu));
    std::printf("  of which: items %.1f ms, to_json %.1f ms, the rest (text) %.1f ms\n",
                median(build_only), median(to_json_only),
                median(listing) - median(build_only) - median(to_json_only));
    std::printf("ratio                        : %8.2f x the floor\n",
                median(listing) / median(floor));
    double load[3] = {};
    if (getloadavg(load, 3) > 0)
        std::printf("load average                 : %.2f\n", load[0]);
    return 0;
}
