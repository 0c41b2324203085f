#pragma once
// The macOS side: Apple events through `osascript`, applications activated with `open`,
// key chords through the key synthesizer. Plain subprocess code, so it builds anywhere.
#include "platform/app_scripting.hpp"
#include "platform/key_synth.hpp"

#include <chrono>
#include <string>

namespace lumivane::platform::macos {

struct ToolOptions {
    std::string osascript = "osascript";
    std::string open = "open";
    std::chrono::milliseconds poll{20};
    std::chrono::milliseconds slide_limit{2500};
    std::chrono::milliseconds frontmost_limit{1200};
    std::chrono::milliseconds preview_settle{180};
};

// The slide scripts, exactly as handed to `osascript -e`.
std::string powerpoint_script(SlideStep step);
std::string keynote_script(SlideStep step);

class MacAppScripting final : public AppScripting {
  public:
    explicit MacAppScripting(KeySynth& keys, ToolOptions options = {})
        : keys_(keys), options_(std::move(options)) {}
    Status step_slide(PresentationApp app, SlideStep step) override;
    Result<std::string> frontmost_app_name() override;
    Status open_accessibility_settings() override;
    PresentationTexts texts() const override;

  private:
    Status run_slide_script(const std::string& label, const std::string& script);
    Status step_preview(SlideStep step);
    KeySynth& keys_;
    ToolOptions options_;
};

} // namespace lumivane::platform::macos
