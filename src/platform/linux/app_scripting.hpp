#pragma once
// The Linux side of presentation control: finds the presentation program's window
// through EWMH, activates it and sends its slide keys through XTest.
#include "platform/app_scripting.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace lumivane::platform::linux_x11 {

// A program whose windows take slide keys.
struct SlideKeys {
    std::string name;                 // for messages
    std::vector<std::string> classes; // WM_CLASS names (lower case) that identify it
    std::string title_part;           // or a part of the window title (lower case)
    std::vector<unsigned long> modifiers;
    unsigned long next = 0;
    unsigned long previous = 0;
};

// LibreOffice Impress (opens Keynote and PowerPoint files), then PowerPoint (under Wine,
// or for the web in a browser).
const std::vector<SlideKeys>& presentation_programs();
// The desktop PDF viewers and their next/previous-page keys.
const std::vector<SlideKeys>& pdf_viewers();

class LinuxAppScripting final : public AppScripting {
  public:
    Status step_slide(PresentationApp app, SlideStep step) override;
    Result<std::string> frontmost_app_name() override;
    bool frontmost_is_self() override;
    Status open_accessibility_settings() override;
    PresentationTexts texts() const override;

    // Time the window manager gets to switch windows before the keys are sent.
    std::chrono::milliseconds settle{80};
};

} // namespace lumivane::platform::linux_x11
