#pragma once
// Moving the slides of the presentation program the presenter chose: "keynote",
// "powerpoint", "preview" or "frontmost" (key presses to whatever has focus).
#include "core/result.hpp"
#include "platform/app_scripting.hpp"
#include "platform/services.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::presenting {

// The presentation-program scripting of this build; "Slide control is not available in
// this build." when there is none.
Result<platform::AppScripting*> scripting_service(const platform::Services& services);

// "NEXT" or "PREV" exactly; anything else: "Unrecognized LumiVane command: {command}".
Result<platform::SlideStep> parse_slide_command(std::string_view command);

// The per-target dispatch ("frontmost" sends the arrow keys itself). Also called by the
// phone remote with the target "keynote".
Status execute_macos_slide_navigation(const platform::Services& services, std::string_view command,
                                      std::string_view target);

// The command's operation: the target defaults to "keynote".
Status execute_system_slide_navigation(const platform::Services& services, std::string_view command,
                                       std::optional<std::string_view> target);

// execute_macos_slide_navigation bound to a set of services (which must outlive it),
// in the shape the phone-remote server takes for its direct slide navigation.
std::function<Status(const std::string& command, const std::string& target)>
slide_navigator(const platform::Services& services);

} // namespace lumivane::presenting
