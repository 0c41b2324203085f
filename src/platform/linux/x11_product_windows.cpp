#include "platform/linux/x11_product_windows.hpp"

#include "platform/linux/x11_session.hpp"

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's Status macro would hide this project's Status type.
#undef Status

#include <algorithm>
#include <cstdint>

namespace lumivane::platform::linux_x11 {

namespace {

bool has_atom(Display* dpy, const std::vector<unsigned long>& list, const char* name) {
    Atom a = XInternAtom(dpy, name, True);
    return a != None && std::find(list.begin(), list.end(), a) != list.end();
}

// Whether a window is one a taskbar would list: a normal window or a dialog (or one
// that names no type), not asking to be left out of taskbars, not minimised, and on
// the current workspace.
bool is_application_window(Display* dpy, Window w) {
    auto types = x11::long_property(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (!types.empty() && !has_atom(dpy, types, "_NET_WM_WINDOW_TYPE_NORMAL") &&
        !has_atom(dpy, types, "_NET_WM_WINDOW_TYPE_DIALOG"))
        return false;
    auto states = x11::long_property(dpy, w, "_NET_WM_STATE", XA_ATOM);
    if (has_atom(dpy, states, "_NET_WM_STATE_SKIP_TASKBAR") ||
        has_atom(dpy, states, "_NET_WM_STATE_HIDDEN"))
        return false;
    auto desktop = x11::long_property(dpy, w, "_NET_WM_DESKTOP", XA_CARDINAL);
    auto current =
        x11::long_property(dpy, DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    // Xlib hands 32-bit items over in longs, sign-extended: compare 32 bits.
    constexpr std::uint32_t all_desktops = 0xFFFFFFFFu;
    if (!desktop.empty() && !current.empty() &&
        static_cast<std::uint32_t>(desktop[0]) != all_desktops &&
        static_cast<std::uint32_t>(desktop[0]) != static_cast<std::uint32_t>(current[0]))
        return false;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs))
        return false;
    return attrs.map_state == IsViewable && attrs.width > 1 && attrs.height > 1;
}

Result<x11::Session> open_session() {
    auto session = x11::Session::open();
    if (!session)
        return fail("The desktop's window list is not available: " + session.error());
    return std::move(*session);
}

} // namespace

X11ProductWindows::X11ProductWindows(pid_t own_pid) : own_pid_(own_pid) {}

Result<std::vector<ProductWindow>> X11ProductWindows::list() {
    auto session = TRY(open_session());
    Display* dpy = session.display();
    auto clients = session.client_windows();
    std::vector<ProductWindow> out;
    // The client list runs bottom to top: the topmost window comes first in the picker.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        const auto info = session.describe(*it);
        if (info.pid && *info.pid == own_pid_)
            continue;
        if (!is_application_window(dpy, *it))
            continue;
        ProductWindow w;
        w.id = *it;
        w.title = info.title;
        w.app_name = info.klass;
        if (w.app_name.empty() && info.pid)
            w.app_name = x11::process_name(*info.pid);
        if (w.app_name.empty())
            w.app_name = !info.program.empty() ? info.program : info.instance;
        out.push_back(std::move(w));
    }
    return out;
}

Result<std::optional<ProductWindowFrame>> X11ProductWindows::frame(DesktopWindowId id) {
    auto session = TRY(open_session());
    Display* dpy = session.display();
    const Window w = static_cast<Window>(id);
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs;
    if (id == 0 || !XGetWindowAttributes(dpy, w, &attrs) || attrs.root != root)
        return std::optional<ProductWindowFrame>{};
    // A window manager drops a closed (withdrawn) window from its client list even
    // when the program keeps the window itself.
    auto clients = session.client_windows();
    if (std::find(clients.begin(), clients.end(), w) == clients.end() &&
        attrs.map_state != IsViewable)
        return std::optional<ProductWindowFrame>{};

    // The frame, title bar included (the marker's source rectangle is the same one).
    const auto rect = x11::frame_rect(dpy, w);
    if (!rect)
        return std::optional<ProductWindowFrame>{};
    XWindowAttributes root_attrs;
    XGetWindowAttributes(dpy, root, &root_attrs);

    ProductWindowFrame f;
    f.x = rect->x;
    f.y = rect->y;
    f.width = rect->width;
    f.height = rect->height;
    f.screen_width = static_cast<unsigned>(std::max(0, root_attrs.width));
    f.screen_height = static_cast<unsigned>(std::max(0, root_attrs.height));
    auto states = x11::long_property(dpy, w, "_NET_WM_STATE", XA_ATOM);
    const bool on_screen = f.x < root_attrs.width && f.y < root_attrs.height &&
                           f.x + static_cast<long>(f.width) > 0 &&
                           f.y + static_cast<long>(f.height) > 0;
    f.visible = attrs.map_state == IsViewable && !has_atom(dpy, states, "_NET_WM_STATE_HIDDEN") &&
                on_screen;
    return std::optional<ProductWindowFrame>(f);
}

std::string X11ProductWindows::capture_blocked_text() const {
    return "Screen capture blocked. Allow LumiVane to capture the screen of this X display, then "
           "restart LumiVane.";
}

} // namespace lumivane::platform::linux_x11
