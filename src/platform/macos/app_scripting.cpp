/*
 * Turns a slide step into an action on a presentation app. Two of the apps get script text run
 * through osascript with a time limit. Preview is first activated with open, then sent a key chord
 * through the key synthesizer. frontmost_app_name uses the same osascript-with-timeout pattern to
 * read the name of the front process. open_accessibility_settings launches the settings pane
 * without waiting for it. Every failure becomes a sentence for the user, and the tool's own error
 * text is used whenever it wrote any.
 */
#include "platform/macos/app_scripting.hpp"

#include "core/process.hpp"
#include "core/text.hpp"

#include <thread>

namespace lumivane::platform::macos {

namespace {
// Used when a slide script exits with failure but leaves standard error empty, so the user is
// still told what to check.
constexpr const char* kPermissionSentence =
    "macOS rejected the presentation control request. Check Automation and Accessibility "
    "permissions for LumiVane.";
constexpr const char* kFrontmostScript =
    "tell application \"System Events\" to get name of first application process whose "
    "frontmost is true";
constexpr const char* kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
} // namespace

// The app is activated first and given 0.08 s before the key code is sent. Next sends key code
// 124; any other step sends 123.
std::string powerpoint_script(SlideStep step) {
    return std::string("tell application \"Microsoft PowerPoint\" to activate\n"
                       "delay 0.08\n"
                       "tell application \"System Events\" to key code ") +
           (step == SlideStep::Next ? "124" : "123");
}

// Builds a multi-line tell block. Playback is started only when `playing` is false, and then one
// of two raw Apple events, chosen by the step, is sent.
std::string keynote_script(SlideStep step) {
    return std::string("tell application \"Keynote\"\n"
                       "if playing is false then \u00abevent KntcplaL\u00bb\n") +
           (step == SlideStep::Next ? "\u00abevent KntcsteF\u00bb" : "\u00abevent KntcsteB\u00bb") +
           "\nend tell";
}

// Polls every options_.poll until options_.slide_limit. On timeout the child is killed before
// returning, so the process is not left running. A non-zero exit returns the tool's error text, or
// kPermissionSentence when it printed none.
Status MacAppScripting::run_slide_script(const std::string& label, const std::string& script) {
    auto child = process::Child::start({options_.osascript, "-e", script});
    if (!child)
        return fail("Failed to run " + label + ": " + child.error());
    auto out = child->wait_for(options_.slide_limit, options_.poll);
    if (!out) {
        child->kill();
        return fail(label + " timed out after sending the slide command.");
    }
    if (out->success())
        return {};
    std::string err = out->error_text();
    return fail(err.empty() ? std::string(kPermissionSentence) : err);
}

// Preview is activated with `open -a Preview` and given preview_settle to come forward before
// Command+Option+arrow is posted. A launch failure and a non-zero exit from open give different
// sentences; the second one asks the user to open the PDF first.
Status MacAppScripting::step_preview(SlideStep step) {
    auto opened = process::run({options_.open, "-a", "Preview"});
    if (!opened)
        return fail("Could not activate Preview: " + opened.error());
    if (!opened->success())
        return fail("Could not activate Preview. Open the slide PDF in Preview first.");
    std::this_thread::sleep_for(options_.preview_settle);
    const std::uint16_t arrow = step == SlideStep::Next ? keycode::down_arrow : keycode::up_arrow;
    // Presses command, option and the arrow in that order, then releases them in reverse, so both
    // modifiers are held through the whole arrow press.
    const KeyEvent chord[] = {
        {keycode::command, true}, {keycode::option, true},  {arrow, true},
        {arrow, false},           {keycode::option, false}, {keycode::command, false},
    };
    return keys_.post(chord);
}

// Each enumerator returns inside the switch. The trailing fail only covers a value outside the
// enumerators, such as one cast from an integer.
Status MacAppScripting::step_slide(PresentationApp app, SlideStep step) {
    switch (app) {
    case PresentationApp::PowerPoint:
        return run_slide_script("macOS presentation control", powerpoint_script(step));
    case PresentationApp::Keynote:
        return run_slide_script("Keynote presentation control", keynote_script(step));
    case PresentationApp::Preview:
        return step_preview(step);
    }
    return fail("Unsupported presentation target.");
}

// Follows the same pattern as run_slide_script but with the shorter frontmost_limit. The output is
// decoded as UTF-8 lossily and trimmed, which also removes the line feed that osascript ends its
// output with.
Result<std::string> MacAppScripting::frontmost_app_name() {
    const std::string label = "frontmost app lookup";
    auto child = process::Child::start({options_.osascript, "-e", kFrontmostScript});
    if (!child)
        return fail("Failed to run " + label + ": " + child.error());
    auto out = child->wait_for(options_.frontmost_limit, options_.poll);
    if (!out) {
        child->kill();
        return fail(label + " timed out.");
    }
    if (out->success())
        return text::trim(text::utf8_lossy(out->out));
    std::string err = out->error_text();
    return fail(err.empty() ? "macOS rejected the " + label + " request." : err);
}

PresentationTexts MacAppScripting::texts() const {
    return {"Open macOS Settings",
            "macOS blocked LumiVane. Enable LumiVane in Privacy & Security > Accessibility and "
            "Automation.",
            "Audience app follows macOS focus",
            "Keynote",
            "PowerPoint",
            "Preview / PDF"};
}

// Spawned detached, so the call returns as soon as open has started. Only a failure to start is
// reported.
Status MacAppScripting::open_accessibility_settings() {
    auto started = process::spawn_detached({options_.open, kAccessibilityPane});
    if (!started)
        return fail("Could not open macOS Privacy & Security settings: " + started.error());
    return {};
}

} // namespace lumivane::platform::macos
