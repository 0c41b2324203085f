#include "presenting/navigation.hpp"

#include "platform/app_scripting.hpp"
#include "platform/key_synth.hpp"

#include <string>

namespace lumivane::presenting {

namespace {

constexpr const char* kUnavailable = "Slide control is not available in this build.";

Status frontmost_keys(const platform::Services& services, std::string_view command) {
    auto step = TRY(parse_slide_command(command));
    if (!services.keys)
        return fail(kUnavailable);
    // With LumiVane itself in front the arrow would come back as a slide key of its own
    // window and move the prompt again; the slide changes in LumiVane only.
    if (services.scripting && services.scripting->frontmost_is_self())
        return {};
    return services.keys->press(step == platform::SlideStep::Next ? platform::keycode::right_arrow
                                                                  : platform::keycode::left_arrow);
}

} // namespace

Result<platform::AppScripting*> scripting_service(const platform::Services& services) {
    if (!services.scripting)
        return fail(kUnavailable);
    return services.scripting;
}

Result<platform::SlideStep> parse_slide_command(std::string_view command) {
    if (command == "NEXT")
        return platform::SlideStep::Next;
    if (command == "PREV")
        return platform::SlideStep::Previous;
    return fail("Unrecognized LumiVane command: " + std::string(command));
}

Status execute_macos_slide_navigation(const platform::Services& services, std::string_view command,
                                      std::string_view target) {
    platform::PresentationApp app;
    if (target == "frontmost")
        return frontmost_keys(services, command);
    if (target == "powerpoint")
        app = platform::PresentationApp::PowerPoint;
    else if (target == "keynote")
        app = platform::PresentationApp::Keynote;
    else if (target == "preview")
        app = platform::PresentationApp::Preview;
    else
        return fail("Unsupported presentation target: " + std::string(target));
    auto step = TRY(parse_slide_command(command));
    return TRY(scripting_service(services))->step_slide(app, step);
}

Status execute_system_slide_navigation(const platform::Services& services, std::string_view command,
                                       std::optional<std::string_view> target) {
    const std::string_view chosen = target.value_or("keynote");
    if (chosen == "frontmost")
        return frontmost_keys(services, command);
    return execute_macos_slide_navigation(services, command, chosen);
}

std::function<Status(const std::string& command, const std::string& target)>
slide_navigator(const platform::Services& services) {
    return [services](const std::string& command, const std::string& target) {
        return execute_macos_slide_navigation(services, command, target);
    };
}

} // namespace lumivane::presenting
