/*
 * Speaks text through say by handing run_speech_tool this file's argument builder. The returned
 * bytes are then labelled as MP4 audio along with the voice used.
 */
#include "platform/macos/say_speech.hpp"

namespace lumivane::platform::macos {

namespace {

// The -v pair is left out for an empty voice. For example, voice V and rate 175 give: say -v V -r
// 175 -o audio -f text.
std::vector<std::string> say_arguments(const std::string& program, std::string_view voice,
                                       std::uint32_t rate, const std::string& audio,
                                       const std::string& text) {
    std::vector<std::string> argv{program};
    if (!voice.empty()) {
        argv.push_back("-v");
        argv.emplace_back(voice);
    }
    for (std::string a : {std::string("-r"), std::to_string(rate), std::string("-o"), audio,
                          std::string("-f"), text})
        argv.push_back(std::move(a));
    return argv;
}

} // namespace

Result<SystemAudio> SaySpeech::synthesize(std::string_view text, std::optional<std::uint32_t> rate,
                                          std::string_view voice) {
    auto data =
        TRY(run_speech_tool({"macOS", say_arguments, say_, "script.m4a"}, text, rate, voice));
    // The voice label is the given name, or "System default" when the name is empty; say_arguments
    // makes the same choice when it omits -v.
    return SystemAudio{std::move(data), "audio/mp4",
                       voice.empty() ? std::string("System default") : std::string(voice)};
}

SpeechTexts SaySpeech::texts() const {
    return {"Apple", "Local Apple Samantha", "Local Apple default"};
}

} // namespace lumivane::platform::macos
