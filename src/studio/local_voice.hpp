#pragma once
// The studio's voices on this computer: espeak-ng (through the system voice that reads
// aloud) and Festival with the HTS voice cmu_us_slt_arctic_hts. Both are chosen in the
// voice menu as "local:espeak-ng" and "local:festival" and need neither a key nor a
// network. The words always reach the tool in a text file, never on its command line, so
// no text (one starting with "-", say) can change what the tool is asked to do.
#include "core/result.hpp"
#include "platform/system_speech.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::studio {

namespace fs = std::filesystem;

enum class LocalVoice { Espeak, Festival };

inline constexpr std::string_view kEspeakSelection = "local:espeak-ng";
inline constexpr std::string_view kFestivalSelection = "local:festival";

// The local voice a menu value names; nullopt for any other value (a service voice).
std::optional<LocalVoice> local_voice_from_selection(std::string_view selection);
// The menu value ("local:festival").
std::string_view local_voice_selection(LocalVoice voice);
// The one-word name the voice's files carry ("espeak", "festival").
std::string_view local_voice_file_token(LocalVoice voice);
// The tool's name ("espeak-ng", "Festival").
std::string_view local_voice_name(LocalVoice voice);
// The menu entry ("On this computer: espeak-ng").
std::string_view local_voice_label(LocalVoice voice);

// Festival's HTS voice speaks about this many words a minute at its own speed; a
// segment's target rate is asked of it as a speed factor over this.
inline constexpr double kFestivalWordsPerMinute = 180.0;

// Whether Festival's text2wave and the HTS voice are installed.
bool festival_installed();
// The local voice used when none is chosen: Festival when installed (it sounds the more
// natural of the two), else espeak-ng.
LocalVoice default_local_voice();

// The programs the local voices run; the defaults are found through PATH.
struct LocalVoiceTools {
    std::string text2wave = "text2wave";
    std::optional<std::string> ffmpeg{};
};

// `text` spoken at `rate` words per minute (kept to 80…260 like the system voice), as an
// MP3 whose sound starts at its first word (the tools' own lead-in silence is cut, so a
// clip placed at a window's start is heard there). espeak-ng is spoken by `system` (the
// read-aloud voice); errors name the tool.
Result<std::string> synthesize_local_voice_mp3(LocalVoice voice, platform::SystemSpeech* system,
                                               std::string_view text, std::uint32_t rate,
                                               const LocalVoiceTools& tools = {});

} // namespace lumivane::studio
