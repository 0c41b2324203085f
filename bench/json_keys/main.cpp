// Take metadata with very many keys: what `save_recording_metadata` costs when its
// argument (or the take's timeline.json) holds an object of `keys` keys.
//
//   bench_json_keys [keys=1000000] [small=20000]
//
// Times, for one object of `keys` keys: reading the argument text (jsonio::parse, which
// keeps key order), saving it as a new take's metadata, and saving it again over that file
// (read the file, merge every key, write it pretty-printed); then the same two saves as a
// user runs them, `lumivane --invoke save_recording_metadata -` with the arguments on
// standard input (wall time and the processor time it used). Anchors, side by side: one
// parse plus one write of the same object (the least a save can cost), and the same text
// read and written by the JSON library's unordered object (keys sorted, no order to keep).
// Then, at `small` keys, the ordered object filled the plain way (each insert searches the
// keys before it) beside jsonio::parse, to show the square growth avoided.
#include "core/files.hpp"
#include "core/json.hpp"
#include "recording/library.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumivane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string object_text(std::size_t keys) {
    std::string text = "{";
    text.reserve(keys * 24);
    for (std::size_t i = 0; i < keys; ++i) {
        if (i)
            text += ",";
        // Descending names, so a sorted object has to reorder every one.
        text += "\"key" + std::to_string(keys - i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

// Processor time of this process so far: on a machine whose cores are shared, the wall
// time says more about the neighbours than about the work.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double last_cpu_ms = 0; // of the latest time_ms

template <typename F> double time_ms(F&& f) {
    auto t0 = Clock::now();
    double c0 = process_cpu_ms();
    f();
    last_cpu_ms = process_cpu_ms() - c0;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double cpu_ms(const rusage& u) {
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Run {
    bool ok = false;
    double wall_ms = 0;
    double cpu_ms = 0;
};

// `lumivane --invoke save_recording_metadata -` with standard input from `input`.
Run invoke(const fs::path& binary, const fs::path& input) {
    Run run;
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input.c_str(), O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        execl(binary.c_str(), binary.c_str(), "--invoke", "save_recording_metadata", "-",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    run.cpu_ms = cpu_ms(after) - cpu_ms(before);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t keys = argc > 1 ? std::size_t(std::atol(argv[1])) : 1000000;
    std::size_t small = argc > 2 ? std::size_t(std::atol(argv[2])) : 20000;

    auto home = files::TempDir::create("lumivane-bench-json-");
    if (!home) {
        std::fprintf(stderr, "%s\n", home.error().c_str());
        return 1;
    }
    ::setenv("HOME", home->path().c_str(), 1);
    fs::path take = recording::recordings_dir() / "many-keys" / "take.webm";
    fs::create_directories(take.parent_path());
    if (!files::write_atomic(take, "webm")) {
        std::fprintf(stderr, "Could not write the take.\n");
        return 1;
    }

    const std::string text = object_text(keys);
    std::printf("object of %zu keys (%.1f MB of argument text)\n", keys, double(text.size()) / 1e6);

    json metadata;
    double parse_ms = time_ms([&] { metadata = *jsonio::parse(text); });
    double parse_cpu = last_cpu_ms;
    bool ordered = metadata.begin().key() == "key" + std::to_string(keys);
    double write_ms = time_ms([&] {
        (void)files::write_atomic(home->path() / "written.json", jsonio::pretty(metadata));
    });
    double write_cpu = last_cpu_ms;
    // The call hands its argument over; copies made here are not timed.
    json argument = metadata;
    Result<recording::RecordingMetadataSaveResult> saved = fail("not run");
    double first_ms =
        time_ms([&] { saved = recording::save_recording_metadata(take, std::move(argument)); });
    double first_cpu = last_cpu_ms;
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }
    argument = metadata;
    double again_ms =
        time_ms([&] { saved = recording::save_recording_metadata(take, std::move(argument)); });
    double again_cpu = last_cpu_ms;
    auto size = fs::file_size(saved->path);

    // The command as a user runs it, on a take of its own.
    std::error_code ec;
    fs::path binary =
        fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "lumivane";
    fs::path cli_take = recording::recordings_dir() / "many-keys-cli" / "rough-video.webm";
    fs::create_directories(cli_take.parent_path());
    (void)files::write_atomic(cli_take, "webm");
    fs::path input = home->path() / "arguments.json";
    (void)files::write_atomic(input, "{\"recordingPath\":" + json(cli_take.string()).dump() +
                                         ",\"metadata\":" + text + "}");
    Run cli_first = invoke(binary, input);
    Run cli_again = invoke(binary, input);

    nlohmann::json plain;
    std::string plain_out;
    double plain_parse_ms = time_ms([&] { plain = nlohmann::json::parse(text); });
    double plain_dump_ms = time_ms([&] { plain_out = plain.dump(2); });

    std::printf("  (wall time, then processor time)\n");
    std::printf(
        "  read the argument (jsonio::parse)      : %9.1f ms, %9.1f ms  (key order kept: %s)\n",
        parse_ms, parse_cpu, ordered ? "yes" : "NO");
    std::printf("  save as a new take's metadata          : %9.1f ms, %9.1f ms\n", first_ms,
                first_cpu);
    std::printf(
        "  save again over it (read, merge, write): %9.1f ms, %9.1f ms  (timeline.json %.1f MB)\n",
        again_ms, again_cpu, double(size) / 1e6);
    auto cli = [](const char* what, const Run& r) {
        std::printf("  lumivane --invoke, %-20s: %9.1f ms, %9.1f ms%s\n", what, r.wall_ms, r.cpu_ms,
                    r.ok ? "" : "  (FAILED)");
    };
    cli("new take", cli_first);
    cli("again over it", cli_again);
    std::printf("  anchor, one parse plus one write       : %9.1f ms, %9.1f ms\n",
                parse_ms + write_ms, parse_cpu + write_cpu);
    std::printf("  anchor, unordered object: read %.1f ms, write pretty %.1f ms\n", plain_parse_ms,
                plain_dump_ms);

    const std::string small_text = object_text(small);
    json kept;
    double ours_small = time_ms([&] { kept = *jsonio::parse(small_text); });
    double naive_small = time_ms([&] { kept = json::parse(small_text); });
    std::printf(
        "at %zu keys: jsonio::parse %.1f ms, the ordered object filled key by key %.1f ms\n", small,
        ours_small, naive_small);
    return 0;
}
