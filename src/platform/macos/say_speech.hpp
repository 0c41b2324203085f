#pragma once
// The system voice through `say`: "-v {voice}" (when named), "-r {rate}", "-o
// script.m4a", "-f script.txt"; the audio is AAC in an MP4 container.
#include "platform/system_speech.hpp"

namespace lumivane::platform::macos {

class SaySpeech final : public SystemSpeech {
  public:
    explicit SaySpeech(std::string say = "say") : say_(std::move(say)) {}
    Result<SystemAudio> synthesize(std::string_view text, std::optional<std::uint32_t> rate,
                                   std::string_view voice) override;
    SpeechTexts texts() const override;

  private:
    std::string say_;
};

} // namespace lumivane::platform::macos
