#pragma once
// The system voice through espeak-ng: "-v {voice}", "-s {rate}", "-w script.wav", "-f
// script.txt"; the audio is WAV. "Samantha" (the macOS voice the app falls back to) and
// no name both mean espeak-ng's American English voice; any other name is handed to
// espeak-ng as it is.
#include "platform/system_speech.hpp"

namespace lumivane::platform::linux_desktop {

inline constexpr std::string_view kDefaultEspeakVoice = "en-us";

class EspeakSpeech final : public SystemSpeech {
  public:
    explicit EspeakSpeech(std::string espeak = "espeak-ng") : espeak_(std::move(espeak)) {}
    Result<SystemAudio> synthesize(std::string_view text, std::optional<std::uint32_t> rate,
                                   std::string_view voice) override;
    SpeechTexts texts() const override;

  private:
    std::string espeak_;
};

} // namespace lumivane::platform::linux_desktop
