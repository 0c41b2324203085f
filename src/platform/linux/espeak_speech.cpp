/*
 * Builds espeak-ng command lines and passes them, together with the text, rate and voice, to
 * run_speech_tool. The WAV bytes it returns are wrapped with the voice name to report.
 */
#include "platform/linux/espeak_speech.hpp"

namespace lumivane::platform::linux_desktop {

namespace {

// An empty name and "Samantha" both become en-us; any other name, such as "de", passes through
// unchanged.
std::string_view espeak_voice(std::string_view voice) {
    return voice.empty() || voice == "Samantha" ? kDefaultEspeakVoice : voice;
}

// `audio` and `text` are the output WAV path and the input text file path.
std::vector<std::string> espeak_arguments(const std::string& program, std::string_view voice,
                                          std::uint32_t rate, const std::string& audio,
                                          const std::string& text) {
    return {
        program, "-v", std::string(espeak_voice(voice)), "-s", std::to_string(rate), "-w", audio,
        "-f",    text};
}

} // namespace

Result<SystemAudio> EspeakSpeech::synthesize(std::string_view text,
                                             std::optional<std::uint32_t> rate,
                                             std::string_view voice) {
    auto data = TRY(
        run_speech_tool({"espeak-ng", espeak_arguments, espeak_, "script.wav"}, text, rate, voice));
    // The reported voice is "System default" when none was asked for, otherwise the mapped name,
    // so a request for "Samantha" reports "en-us".
    return SystemAudio{std::move(data), "audio/wav",
                       voice.empty() ? std::string("System default")
                                     : std::string(espeak_voice(voice))};
}

SpeechTexts EspeakSpeech::texts() const {
    return {"espeak-ng", "Local espeak-ng English", "Local espeak-ng default"};
}

} // namespace lumivane::platform::linux_desktop
