#pragma once
// Driving presentation programs, naming the frontmost application and opening the
// system's accessibility settings.
#include "core/result.hpp"

#include <string>

namespace lumivane::platform {

enum class PresentationApp { PowerPoint, Keynote, Preview };

// The sentences of the presentation controls that name the system and its settings.
struct PresentationTexts {
    std::string settings_button;    // the button that opens the settings
    std::string permission_blocked; // shown when the system refused control
    std::string follows_focus;      // the "frontmost" target's mode text
    // What the "keynote", "powerpoint" and "preview" targets drive on this system.
    std::string keynote_name;
    std::string powerpoint_name;
    std::string preview_name;
};
enum class SlideStep { Next, Previous };

class AppScripting {
  public:
    virtual ~AppScripting() = default;
    // Brings the presentation program forward if needed and moves one slide.
    virtual Status step_slide(PresentationApp app, SlideStep step) = 0;
    // The name of the application that has keyboard focus (may be empty).
    virtual Result<std::string> frontmost_app_name() = 0;
    // Whether LumiVane itself has keyboard focus (false when that cannot be told): key
    // presses for the frontmost application would then come back to LumiVane.
    virtual bool frontmost_is_self() { return false; }
    // Opens the settings where the user allows LumiVane to control other applications.
    // Starts the settings program and does not wait for it.
    virtual Status open_accessibility_settings() = 0;
    virtual PresentationTexts texts() const = 0;
};

} // namespace lumivane::platform
