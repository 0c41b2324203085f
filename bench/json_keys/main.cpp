// Take metadata with very many keys: what `save_recording_metadata` costs when its
// argument (or the take's timeline.json) holds an object of `keys` keys.
//
//   bench_json_keys [keys=1000000] [small=20000]
//
// Times, for one object of `keys` keys: reading the argument text (jsonio::parse, which
// keeps key order), saving it as a new take's metadata, and saving it again over that file
// (read the file, merge every key, write it pretty-printed). Anchor, side by side: the same
// text read and written by the JSON library's unordered object (keys sorted, no order to
// keep). Then, at `small` keys, the ordered object filled the plain way (each insert
// searches the keys before it) beside jsonio::parse, to show the square growth avoided.
#include "core/files.hpp"
#include "core/json.hpp"
#include "recording/library.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

template <typename F> double time_ms(F&& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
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
    bool ordered = metadata.begin().key() == "key" + std::to_string(keys);
    Result<recording::RecordingMetadataSaveResult> saved = fail("not run");
    double first_ms = time_ms([&] { saved = recording::save_recording_metadata(take, metadata); });
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }
    double again_ms = time_ms([&] { saved = recording::save_recording_metadata(take, metadata); });
    auto size = fs::file_size(saved->path);

    nlohmann::json plain;
    std::string plain_out;
    double plain_parse_ms = time_ms([&] { plain = nlohmann::json::parse(text); });
    double plain_dump_ms = time_ms([&] { plain_out = plain.dump(2); });

    std::printf("  read the argument (jsonio::parse)      : %9.1f ms  (key order kept: %s)\n",
                parse_ms, ordered ? "yes" : "NO");
    std::printf("  save as a new take's metadata          : %9.1f ms\n", first_ms);
    std::printf("  save again over it (read, merge, write): %9.1f ms  (timeline.json %.1f MB)\n",
                again_ms, double(size) / 1e6);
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
