#include "platform/linux/x11_pointer.hpp"

#include "platform/linux/x11_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#undef Status

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumivane::platform::linux_x11 {

namespace {

bool has_atom(Display* dpy, Window w, const char* property, const char* value) {
    Atom wanted = XInternAtom(dpy, value, True);
    if (wanted == None)
        return false;
    auto atoms = x11::long_property(dpy, w, property, XA_ATOM);
    return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

// Stacking order bottom to top: the window manager's list, else the root's mapped
// children (no window manager).
std::vector<Window> stacking(Display* dpy, Window root) {
    auto listed = x11::long_property(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!listed.empty() &&
        !x11::long_property(dpy, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty())
        return {listed.begin(), listed.end()};
    std::vector<Window> out;
    Window r = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, root, &r, &parent, &children, &n)) {
        out.assign(children, children + n);
        if (children)
            XFree(children);
    }
    return out;
}

// The layer of a window: ordinary application windows and dialogs are 0; panels,
// docks, desktops, menus and windows kept above the others are not.
int layer_of(Display* dpy, Window w, const XWindowAttributes& attrs) {
    if (attrs.override_redirect)
        return 101; // menus, tooltips, pop-ups
    for (const char* type : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP",
                             "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                             "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_NOTIFICATION"})
        if (has_atom(dpy, w, "_NET_WM_WINDOW_TYPE", type))
            return 20;
    if (has_atom(dpy, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"))
        return 3;
    return 0;
}

std::string owner_of(Display* dpy, Window w, std::optional<int> pid) {
    // This process's own windows belong to LumiVane whatever its binary is called.
    if (pid && *pid == ::getpid())
        return "LumiVane";
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(dpy, w, &hint)) {
        if (hint.res_class)
            name = hint.res_class;
        if (hint.res_name) {
            if (name.empty())
                name = hint.res_name;
            XFree(hint.res_name);
        }
        if (hint.res_class)
            XFree(hint.res_class);
    }
    if (name.empty() && pid)
        name = x11::process_name(*pid);
    return name;
}

} // namespace

LinuxPointerService::~LinuxPointerService() {
    if (dpy_)
        XCloseDisplay(dpy_);
}

Result<Display*> LinuxPointerService::connection() {
    if (dpy_)
        return dpy_;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return fail("no X display (DISPLAY is not set)");
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_)
        return fail(std::string("could not connect to the X display ") + name);
    // Windows vanish between listing and reading them; Xlib's default handler would
    // end the process for that.
    XSetErrorHandler(ignore_errors);
    return dpy_;
}

Result<Point> LinuxPointerService::location() {
    std::lock_guard lock(mutex_);
    Display* dpy = TRY(connection());
    Window root = DefaultRootWindow(dpy), root_back = None, child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy, root, &root_back, &child, &x, &y, &wx, &wy, &mask))
        return fail("the pointer is on another screen");
    return Point{x, y};
}

Result<std::vector<ScreenWindow>> LinuxPointerService::windows_front_to_back() {
    std::lock_guard lock(mutex_);
    Display* dpy = TRY(connection());
    Window root = DefaultRootWindow(dpy);
    auto order = stacking(dpy, root);
    std::vector<ScreenWindow> out;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Window w = *it;
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable)
            continue;
        if (has_atom(dpy, w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"))
            continue;
        if (has_atom(dpy, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"))
            continue;
        // The frame, title bar included: the product capture records the same rectangle,
        // and a pointer on the title bar is on the window.
        const auto rect = x11::frame_rect(dpy, w);
        if (!rect)
            continue;
        ScreenWindow sw;
        sw.x = rect->x;
        sw.y = rect->y;
        sw.width = rect->width;
        sw.height = rect->height;
        sw.layer = layer_of(dpy, w, attrs);
        auto pid = x11::long_property(dpy, w, "_NET_WM_PID", XA_CARDINAL);
        if (!pid.empty() && pid[0] > 0)
            sw.owner_pid = static_cast<int>(pid[0]);
        sw.owner_name = owner_of(dpy, w, sw.owner_pid);
        auto opacity = x11::long_property(dpy, w, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
        if (!opacity.empty())
            sw.alpha = double(opacity[0] & 0xffffffffUL) / double(0xffffffffUL);
        out.push_back(std::move(sw));
    }
    return out;
}

Result<std::vector<unsigned long>> LinuxPointerService::active_displays() {
    std::lock_guard lock(mutex_);
    Display* dpy = TRY(connection());
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base))
        return fail("the X display has no XFixes extension");
    std::vector<unsigned long> out;
    for (int i = 0; i < ScreenCount(dpy); ++i)
        out.push_back(static_cast<unsigned long>(i));
    return out;
}

Status LinuxPointerService::set_cursor_visible(unsigned long display, bool visible) {
    std::lock_guard lock(mutex_);
    Display* dpy = TRY(connection());
    if (display >= static_cast<unsigned long>(ScreenCount(dpy)))
        return fail("no X screen " + std::to_string(display));
    Window root = RootWindow(dpy, static_cast<int>(display));
    if (visible)
        XFixesShowCursor(dpy, root);
    else
        XFixesHideCursor(dpy, root);
    XSync(dpy, False);
    return {};
}

Status LinuxPointerService::activate_application(int pid) {
    auto session = TRY(x11::Session::open());
    auto clients = session.client_windows();
    // The application's top-most window.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        auto info = session.describe(*it);
        if (info.pid && *info.pid == pid)
            return session.activate(*it);
    }
    return fail("no window of process " + std::to_string(pid));
}

} // namespace lumivane::platform::linux_x11
