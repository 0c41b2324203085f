/*
 * Runs a speech tool that reads a text file and writes an audio file. run_speech_tool creates a
 * private folder under the temporary directory and writes at most 12000 characters of text there.
 * It then builds the command through the platform's argument builder, runs it, and reads the audio
 * back into memory. The rate is clamped before the tool sees it. The folder is removed when
 * writing the script or running the tool fails, and after the audio has been read.
 */
#include "platform/system_speech.hpp"

#include "core/files.hpp"
#include "core/pace.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lumivane::platform {

namespace fs = std::filesystem;

namespace {

// Errors are ignored, so a failed cleanup never replaces the result being returned.
void remove_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

} // namespace

// For example, 300 becomes 260 and 50 becomes 80. When no rate is given, kDefaultWordsPerMinute is
// used without clamping.
std::uint32_t system_speech_rate(std::optional<std::uint32_t> rate) {
    return rate ? std::clamp<std::uint32_t>(*rate, 80, 260) : kDefaultWordsPerMinute;
}

// Names start at the current epoch millisecond and move up by one on each clash, for at most 1000
// tries.
Result<fs::path> create_speech_folder(const fs::path& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        return fail(ec.message());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
        fs::path folder =
            parent / ("lumivane-speech-" + std::to_string(getpid()) + "-" + std::to_string(ms));
        // create_directory returns false without an error when the name already exists, which is
        // the case that loops. Any other error stops at once.
        if (fs::create_directory(folder, ec))
            return folder;
        if (ec)
            return fail(ec.message());
    }
    return fail(std::string("no free folder name"));
}

Result<std::string> run_speech_tool(const SpeechToolRun& run, std::string_view text,
                                    std::optional<std::uint32_t> rate, std::string_view voice) {
    const std::string tts = run.engine + " text-to-speech";
    std::error_code ec;
    auto folder = create_speech_folder(fs::temp_directory_path(ec));
    if (!folder)
        return fail("Could not prepare LumiVane speech folder: " + folder.error());
    fs::path script = *folder / "script.txt";
    // Text longer than 12000 characters is cut there before the tool ever sees it.
    if (auto w = files::write_atomic(script, text::first_characters(text, 12000)); !w) {
        remove_folder(*folder);
        return fail("Could not prepare script speech text: " + w.error());
    }
    fs::path audio = *folder / run.audio_name;
    auto argv = run.arguments(run.program, voice, system_speech_rate(rate), audio.string(),
                              script.string());
    auto out = process::run(argv);
    if (!out) {
        remove_folder(*folder);
        return fail("Could not start " + tts + ": " + out.error());
    }
    if (!out->success()) {
        remove_folder(*folder);
        std::string err = out->error_text();
        if (err.empty())
            return fail(tts + " could not read the script.");
        return fail(tts + " failed: " + err);
    }
    std::ifstream in(audio, std::ios::binary);
    if (!in)
        return fail("Could not read generated script speech: " + std::string(std::strerror(errno)));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    in.close();
    remove_folder(*folder);
    std::string data = bytes.str();
    // A zero-length file counts as a failure even though the tool exited with success.
    if (data.empty())
        return fail(tts + " produced an empty audio file.");
    return data;
}

} // namespace lumivane::platform
