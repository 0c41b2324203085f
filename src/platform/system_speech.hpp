#pragma once
// The system's own voice: text to an audio file through the platform's speech tool
// (`say` on macOS, espeak-ng on Linux). Every failure is the whole sentence to show,
// naming the tool actually used.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::platform {

// The sentences and menu entries that name the system voice.
struct SpeechTexts {
    std::string local;               // "Apple": "local {local} speech"
    std::string named_voice_label;   // the menu entry of the named fallback voice
    std::string default_voice_label; // the menu entry of the system default voice
};

struct SystemAudio {
    std::string data;      // the encoded audio
    std::string mime_type; // true to `data`
    std::string voice;     // the voice used; "System default" when none was named
};

class SystemSpeech {
  public:
    virtual ~SystemSpeech() = default;
    // Speaks the first 12000 characters of `text` at `rate` words per minute (limited
    // to 80…260; kDefaultWordsPerMinute without one) with the named voice (empty: the
    // system default).
    virtual Result<SystemAudio> synthesize(std::string_view text, std::optional<std::uint32_t> rate,
                                           std::string_view voice) = 0;
    virtual SpeechTexts texts() const = 0;
};

// The rate handed to the speech tool.
std::uint32_t system_speech_rate(std::optional<std::uint32_t> rate);

// One run of a speech tool that reads a text file and writes an audio file, in a fresh
// private folder under the temporary directory that is removed afterwards.
struct SpeechToolRun {
    std::string engine; // "macOS" in "{engine} text-to-speech"
    // The argument list, given the audio and text paths in the run's folder.
    std::vector<std::string> (*arguments)(const std::string& program, std::string_view voice,
                                          std::uint32_t rate, const std::string& audio,
                                          const std::string& text);
    std::string program;
    std::string audio_name; // "script.m4a"
};
Result<std::string> run_speech_tool(const SpeechToolRun& run, std::string_view text,
                                    std::optional<std::uint32_t> rate, std::string_view voice);

// A new folder "lumivane-speech-{pid}-{ms}" under `parent`; when two calls meet in the
// same millisecond the later one takes the next free millisecond's name.
Result<std::filesystem::path> create_speech_folder(const std::filesystem::path& parent);

} // namespace lumivane::platform
