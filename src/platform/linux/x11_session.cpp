#include "platform/linux/x11_session.hpp"

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// Xlib's Status macro would hide this project's Status type.
#undef Status

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace lumivane::platform::x11 {

namespace {

std::string string_property(Display* dpy, Window w, const char* name, Atom type) {
    Atom prop = XInternAtom(dpy, name, True);
    if (prop == None)
        return {};
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, prop, 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 8)
            out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

bool has_wm_class(Display* dpy, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint))
        return false;
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return true;
}

// A top-level client window carries a class or at least a name.
bool is_client(Display* dpy, Window w) {
    if (has_wm_class(dpy, w))
        return true;
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        XFree(name);
        return true;
    }
    return false;
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

Result<Session> Session::open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return fail("No X display to send key presses to (DISPLAY is not set).");
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return fail(std::string("Could not connect to the X display ") + name + ".");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(dpy);
        return fail(std::string("The X display ") + name +
                    " does not offer the XTest extension needed to send key presses.");
    }
    // Windows can vanish between listing and reading them; such errors are expected
    // while this connection is open (Xlib's default handler would end the process).
    auto previous = XSetErrorHandler(ignore_errors);
    return Session(dpy, reinterpret_cast<ErrorHandler>(previous));
}

Session::~Session() {
    if (!dpy_)
        return;
    XCloseDisplay(dpy_);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

void Session::flush() {
    XSync(dpy_, False);
}

Status Session::post_key(KeySymId key, bool down) {
    KeyCode code = XKeysymToKeycode(dpy_, key);
    if (code == 0) {
        const char* name = XKeysymToString(key);
        return fail(std::string("The key ") + (name ? name : "?") +
                    " is not on this X display's keyboard map.");
    }
    XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
    return {};
}

Status Session::check_keys(const std::vector<KeySymId>& keys) {
    for (KeySymId key : keys) {
        if (XKeysymToKeycode(dpy_, key) != 0)
            continue;
        const char* name = XKeysymToString(key);
        return fail(std::string("The key ") + (name ? name : "?") +
                    " is not on this X display's keyboard map.");
    }
    return {};
}

Status Session::press_keys(const std::vector<KeySymId>& modifiers, KeySymId key) {
    std::vector<KeySymId> all = modifiers;
    all.push_back(key);
    TRY(check_keys(all));
    for (KeySymId m : modifiers)
        TRY(post_key(m, true));
    TRY(post_key(key, true));
    TRY(post_key(key, false));
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        TRY(post_key(*it, false));
    flush();
    return {};
}

bool Session::wm_supports(const char* atom_name) {
    Atom wanted = XInternAtom(dpy_, atom_name, True);
    if (wanted == None)
        return false;
    Window root = DefaultRootWindow(dpy_);
    // A window manager that keeps EWMH state names its check window.
    auto check = long_property(dpy_, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty())
        return false;
    for (unsigned long a : long_property(dpy_, root, "_NET_SUPPORTED", XA_ATOM))
        if (a == wanted)
            return true;
    return false;
}

std::optional<WindowId> Session::active_window() {
    Window root = DefaultRootWindow(dpy_);
    if (wm_supports("_NET_ACTIVE_WINDOW")) {
        auto active = long_property(dpy_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (!active.empty() && active[0] != None)
            return active[0];
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root)
        return std::nullopt;
    // Walk up to the window that carries the client's properties.
    Window w = focus;
    while (w != None && w != root) {
        if (is_client(dpy_, w))
            return w;
        Window r = None, parent = None;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy_, w, &r, &parent, &children, &n))
            break;
        if (children)
            XFree(children);
        w = parent;
    }
    return focus;
}

std::vector<WindowId> Session::client_windows() {
    Window root = DefaultRootWindow(dpy_);
    for (const char* list : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
        if (!wm_supports(list))
            continue;
        auto ids = long_property(dpy_, root, list, XA_WINDOW);
        return {ids.begin(), ids.end()};
    }
    std::vector<WindowId> out;
    Window r = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, root, &r, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attrs;
            if (XGetWindowAttributes(dpy_, children[i], &attrs) && attrs.map_state == IsViewable &&
                is_client(dpy_, children[i]))
                out.push_back(children[i]);
        }
        if (children)
            XFree(children);
    }
    return out;
}

WindowInfo Session::describe(WindowId window) {
    WindowInfo info;
    info.id = window;
    XClassHint hint{};
    if (XGetClassHint(dpy_, window, &hint)) {
        if (hint.res_name)
            info.instance = hint.res_name, XFree(hint.res_name);
        if (hint.res_class)
            info.klass = hint.res_class, XFree(hint.res_class);
    }
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    info.title = string_property(dpy_, window, "_NET_WM_NAME", utf8);
    if (info.title.empty())
        info.title = string_property(dpy_, window, "WM_NAME", XA_STRING);
    std::string command = string_property(dpy_, window, "WM_COMMAND", XA_STRING);
    std::string argv0 = command.substr(0, command.find('\0'));
    info.program = argv0.substr(argv0.rfind('/') == std::string::npos ? 0 : argv0.rfind('/') + 1);
    auto pid = long_property(dpy_, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.empty() && pid[0] > 0)
        info.pid = static_cast<pid_t>(pid[0]);
    return info;
}

Status Session::activate(WindowId window) {
    Window root = DefaultRootWindow(dpy_);
    if (wm_supports("_NET_ACTIVE_WINDOW")) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window;
        ev.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2; // source: a pager-like tool acting for the user
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        flush();
        // Wait until the window manager has switched, briefly.
        for (int i = 0; i < 25; ++i) {
            auto active = long_property(dpy_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
            if (!active.empty() && active[0] == window)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    XRaiseWindow(dpy_, window);
    XSetInputFocus(dpy_, window, RevertToParent, CurrentTime);
    flush();
    return {};
}

std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::vector<unsigned long> long_property(Display* dpy, unsigned long w, const char* name,
                                         unsigned long type) {
    Atom prop = XInternAtom(dpy, name, True);
    std::vector<unsigned long> out;
    if (prop == None)
        return out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, prop, 0, 8192, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            auto* items = reinterpret_cast<unsigned long*>(data);
            out.assign(items, items + count);
        }
        XFree(data);
    }
    return out;
}

FrameExtents frame_extents(Display* dpy, unsigned long window) {
    FrameExtents e;
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, window, &attrs))
        e = {attrs.border_width, attrs.border_width, attrs.border_width, attrs.border_width};
    auto extents = long_property(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (extents.size() == 4) {
        // 32-bit items, handed over sign-extended: a sane frame is well under 2^31.
        auto side = [](unsigned long v) { return static_cast<long>(v & 0x7fffffffUL); };
        e.left += side(extents[0]);
        e.right += side(extents[1]);
        e.top += side(extents[2]);
        e.bottom += side(extents[3]);
    }
    return e;
}

std::optional<Rect> frame_rect(Display* dpy, unsigned long window) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, window, &attrs))
        return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(dpy, window, attrs.root, 0, 0, &x, &y, &child))
        return std::nullopt;
    const FrameExtents e = frame_extents(dpy, window);
    Rect r;
    r.x = x - static_cast<int>(e.left);
    r.y = y - static_cast<int>(e.top);
    r.width = static_cast<unsigned>(std::max<long>(0, attrs.width + e.left + e.right));
    r.height = static_cast<unsigned>(std::max<long>(0, attrs.height + e.top + e.bottom));
    return r;
}

bool window_manager_running(Display* dpy) {
    auto check = long_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !check.empty() && check[0] != None;
}

namespace {

// Polls `done` every 10 ms for up to `limit`; true once it holds.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A window the manager has taken is in the normal (or iconic) state: WM_STATE is set.
// A request sent before that is lost (the manager only answers for its clients).
bool wait_managed(Display* dpy, Window w) {
    // A window that bypasses the manager is never taken by it.
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, w, &attrs) && attrs.override_redirect)
        return true;
    Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    return poll_until(
        [&] {
            Atom actual = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            bool managed = false;
            if (XGetWindowProperty(dpy, w, wm_state, 0, 2, False, wm_state, &actual, &format,
                                   &count, &after, &data) == Success &&
                data) {
                managed = format == 32 && count >= 1 &&
                          reinterpret_cast<unsigned long*>(data)[0] != WithdrawnState;
                XFree(data);
            }
            return managed;
        },
        std::chrono::milliseconds(2000));
}

void send_to_manager(Display* dpy, Window w, const char* message, const long (&data)[5]) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, message, False);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i)
        e.xclient.data.l[i] = data[i];
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

} // namespace

bool wait_shown(Display* dpy, unsigned long window) {
    const Window w = static_cast<Window>(window);
    auto viewable = [&] {
        XWindowAttributes attrs;
        return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable;
    };
    if (window_manager_running(dpy) && !wait_managed(dpy, w))
        return false;
    return poll_until(viewable, std::chrono::milliseconds(2000));
}

Status place_frame(Display* dpy, unsigned long window, int x, int y) {
    const Window w = static_cast<Window>(window);
    if (!window_manager_running(dpy)) {
        XMoveWindow(dpy, w, x, y);
        XSync(dpy, False);
        return {};
    }
    if (!wait_managed(dpy, w))
        return fail("the window manager did not take the window");
    // Flags: north-west gravity (the frame's corner is the reference point), x and y
    // given, sent by an application.
    const long flags = NorthWestGravity | (1L << 8) | (1L << 9) | (1L << 12);
    send_to_manager(dpy, w, "_NET_MOVERESIZE_WINDOW", {flags, x, y, 0, 0});
    const bool arrived = poll_until(
        [&] {
            auto r = frame_rect(dpy, w);
            return r && r->x == x && r->y == y;
        },
        std::chrono::milliseconds(1000));
    if (!arrived)
        return fail("the window manager did not move the window");
    return {};
}

Status keep_above(Display* dpy, unsigned long window, bool above) {
    const Window w = static_cast<Window>(window);
    if (!window_manager_running(dpy))
        return {};
    if (!wait_managed(dpy, w))
        return fail("the window manager did not take the window");
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    auto has_state = [&] {
        auto states = long_property(dpy, w, "_NET_WM_STATE", XA_ATOM);
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    // Action 1 adds the state, 0 removes it; source 1: an application.
    send_to_manager(dpy, w, "_NET_WM_STATE", {above ? 1L : 0L, static_cast<long>(state), 0, 1, 0});
    if (!poll_until([&] { return has_state() == above; }, std::chrono::milliseconds(1000)))
        return fail("the window manager did not change the window's always-on-top state");
    return {};
}

WmState wm_state(Display* dpy, unsigned long window) {
    WmState out;
    auto has = [&](const std::vector<unsigned long>& states, const char* name) {
        const Atom atom = XInternAtom(dpy, name, True);
        return atom != None && std::find(states.begin(), states.end(), atom) != states.end();
    };
    const auto states = long_property(dpy, window, "_NET_WM_STATE", XA_ATOM);
    out.maximized =
        has(states, "_NET_WM_STATE_MAXIMIZED_VERT") && has(states, "_NET_WM_STATE_MAXIMIZED_HORZ");
    out.full_screen = has(states, "_NET_WM_STATE_FULLSCREEN");
    return out;
}

namespace {
void request_state(Display* dpy, unsigned long window, bool on, const char* first) {
    const Window w = static_cast<Window>(window);
    if (!window_manager_running(dpy))
        return;
    // A window the manager has not taken (unmapped, or not yet managed) gets no answer:
    // Qt puts its state on the window when it maps it.
    Atom wm_state_atom = XInternAtom(dpy, "WM_STATE", True);
    if (wm_state_atom == None || long_property(dpy, w, "WM_STATE", wm_state_atom).empty())
        return;
    const long a = static_cast<long>(XInternAtom(dpy, first, False));
    // Action 1 adds the state, 0 removes it; source 1: an application.
    send_to_manager(dpy, w, "_NET_WM_STATE", {on ? 1L : 0L, a, 0, 1, 0});
}
} // namespace

void request_full_screen(Display* dpy, unsigned long window, bool on) {
    request_state(dpy, window, on, "_NET_WM_STATE_FULLSCREEN");
}

} // namespace lumivane::platform::x11
