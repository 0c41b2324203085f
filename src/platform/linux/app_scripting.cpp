/*
 * Drives slide programs on an X11 desktop and reads the focused window. step_slide picks a
 * SlideKeys table for the requested app, and find_window searches the session's client windows for
 * one that matches by WM_CLASS or title. The match is then activated, given `settle` to take
 * focus, and sent its next or previous key with its modifiers. frontmost_app_name and
 * frontmost_is_self read the active window, and open_accessibility_settings starts the first known
 * settings program found on PATH. Each call opens its own X session.
 */
#include "platform/linux/app_scripting.hpp"

#include "core/process.hpp"
#include "platform/linux/x11_session.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include <unistd.h>

namespace lumivane::platform::linux_x11 {

namespace {

// Lower-cases ASCII byte by byte; the lambda takes unsigned char so bytes above 127 never reach
// tolower as negative values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The tables hold lower-case names, so both WM_CLASS halves are lowered before the exact
// comparison: class "Evince" matches "evince". The title test is a substring search on the lowered
// title; an empty title_part turns it off, since every title contains "" and every window would
// match.
bool matches(const SlideKeys& program, const x11::WindowInfo& info) {
    const std::string klass = lower(info.klass), instance = lower(info.instance);
    for (const auto& c : program.classes)
        if (klass == c || instance == c)
            return true;
    return !program.title_part.empty() &&
           lower(info.title).find(program.title_part) != std::string::npos;
}

// A null program means nothing matched, and window is then left at 0.
struct Found {
    const SlideKeys* program = nullptr;
    x11::WindowId window = 0;
};

// The topmost window of any of the programs.
Found find_window(x11::Session& session, const std::vector<SlideKeys>& programs) {
    auto windows = session.client_windows();
    // The list is walked from its end, which this function takes as the topmost window. Within one
    // window, the first program in `programs` that matches wins.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        auto info = session.describe(*it);
        for (const auto& program : programs)
            if (matches(program, info))
                return {&program, *it};
    }
    return {};
}

} // namespace

// Built once on first call and shared. step_slide takes entries [0] and [1] by position, so
// Impress must stay first and PowerPoint second. Each entry is name, classes, title_part,
// modifiers, next key, previous key; both use plain Right and Left.
const std::vector<SlideKeys>& presentation_programs() {
    static const std::vector<SlideKeys> programs = {
        {"LibreOffice Impress",
         {"libreoffice-impress"},
         "libreoffice impress",
         {},
         XK_Right,
         XK_Left},
        {"PowerPoint",
         {"powerpnt.exe", "microsoft powerpoint"},
         "powerpoint",
         {},
         XK_Right,
         XK_Left},
    };
    return programs;
}

// Evince, Atril and Xreader turn pages with Control plus Page Down/Up (XK_Next/XK_Prior), Zathura
// with Shift plus j/k, and MuPDF with bare Page Down/Up. Every title_part is empty, so these match
// on WM_CLASS alone.
const std::vector<SlideKeys>& pdf_viewers() {
    static const std::vector<SlideKeys> viewers = {
        {"Evince", {"evince", "org.gnome.evince"}, "", {XK_Control_L}, XK_Next, XK_Prior},
        {"Atril", {"atril"}, "", {XK_Control_L}, XK_Next, XK_Prior},
        {"Xreader", {"xreader"}, "", {XK_Control_L}, XK_Next, XK_Prior},
        {"Zathura", {"zathura", "org.pwmt.zathura"}, "", {XK_Shift_L}, XK_j, XK_k},
        {"MuPDF", {"mupdf"}, "", {}, XK_Next, XK_Prior},
    };
    return viewers;
}

Status LinuxAppScripting::step_slide(PresentationApp app, SlideStep step) {
    x11::Session session = TRY(x11::Session::open());
    // Each entry drives its own program and nothing else: the "Keynote" entry is named
    // LibreOffice Impress here, the "PowerPoint" entry drives PowerPoint itself (under
    // Wine, or PowerPoint for the web, found by its window title), "Preview" the PDF
    // viewers.
    static const std::vector<SlideKeys> impress = {presentation_programs()[0]};
    static const std::vector<SlideKeys> powerpoint = {presentation_programs()[1]};
    const std::vector<SlideKeys>& programs = app == PresentationApp::Keynote      ? impress
                                             : app == PresentationApp::PowerPoint ? powerpoint
                                                                                  : pdf_viewers();
    Found found = find_window(session, programs);
    // Nothing is activated or pressed when no window matched; the sentence depends only on the
    // requested app.
    if (!found.program) {
        if (app == PresentationApp::Keynote)
            return fail("Could not find a running LibreOffice Impress window. Open the "
                        "presentation first.");
        if (app == PresentationApp::PowerPoint)
            return fail("Could not find a running PowerPoint window (PowerPoint under Wine, or "
                        "PowerPoint for the web in a browser). Open the presentation first.");
        return fail("There is no PDF window open in a desktop PDF viewer (Evince, Atril, "
                    "Xreader, Zathura or MuPDF). Open the slide PDF first.");
    }
    TRY(session.activate(found.window));
    // The pause follows activation because the keys go to whichever window has focus when they are
    // sent.
    std::this_thread::sleep_for(settle);
    // For example, Next on an Evince window sends Control with Page Down, and Previous on Zathura
    // sends Shift with k.
    const auto key = step == SlideStep::Next ? found.program->next : found.program->previous;
    return session.press_keys(found.program->modifiers, key);
}

// Having no active window is not an error and gives an empty name. Otherwise the fallbacks run in
// order: the process name from the window's pid, then its WM_CLASS class, then `program`, then the
// title, which may itself be empty.
Result<std::string> LinuxAppScripting::frontmost_app_name() {
    x11::Session session = TRY(x11::Session::open());
    auto active = session.active_window();
    if (!active)
        return std::string();
    auto info = session.describe(*active);
    if (info.pid) {
        std::string name = x11::process_name(*info.pid);
        if (!name.empty())
            return name;
    }
    if (!info.klass.empty())
        return info.klass;
    if (!info.program.empty())
        return info.program;
    return info.title;
}

// Every failure here yields false, so a missing X session or a lack of focus never reads as
// LumiVane being in front. It is true only when the active window reports this process's own pid.
bool LinuxAppScripting::frontmost_is_self() {
    auto session = x11::Session::open();
    if (!session)
        return false;
    auto active = session->active_window();
    if (!active)
        return false;
    auto info = session->describe(*active);
    return info.pid && *info.pid == ::getpid();
}

// The values follow PresentationTexts field order: button, blocked sentence, focus mode text, then
// the Keynote, PowerPoint and Preview target names.
PresentationTexts LinuxAppScripting::texts() const {
    return {"Open Accessibility Settings",
            "The desktop blocked LumiVane. Allow LumiVane to send key presses to other "
            "applications in the desktop's accessibility settings.",
            "Audience app follows the X11 keyboard focus",
            // Keynote does not exist here: that entry drives LibreOffice Impress.
            "LibreOffice Impress", "PowerPoint", "PDF viewer"};
}

// The candidates are tried in order. The first one found on PATH decides the result: if it cannot
// be started, the error is returned and the later candidates are not tried.
Status LinuxAppScripting::open_accessibility_settings() {
    static const std::vector<std::vector<std::string>> candidates = {
        {"gnome-control-center", "universal-access"},
        {"systemsettings", "kcm_access"},
        {"systemsettings5", "kcm_access"},
        {"xfce4-accessibility-settings"},
        {"mate-at-properties"},
    };
    for (const auto& argv : candidates) {
        // argv[0] is the program looked up on PATH; any further entries are passed to it as
        // arguments.
        if (!process::find_on_path(argv[0]))
            continue;
        auto started = process::spawn_detached(argv);
        if (!started)
            return fail("Could not open the desktop's accessibility settings: " + started.error());
        return {};
    }
    return fail("Could not open the desktop's accessibility settings: no settings program was "
                "found (gnome-control-center, systemsettings, xfce4-accessibility-settings or "
                "mate-at-properties).");
}

} // namespace lumivane::platform::linux_x11
