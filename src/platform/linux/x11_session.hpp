#pragma once
// One short-lived connection to the X server, with the few EWMH and XTest helpers the
// Linux services need. Each call opens its own connection, so no Display is shared
// between threads.
#include "core/result.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace lumivane::platform::x11 {

using WindowId = unsigned long;
using KeySymId = unsigned long;

struct WindowInfo {
    WindowId id = 0;
    std::string instance; // WM_CLASS instance name
    std::string klass;    // WM_CLASS class name
    std::string title;    // _NET_WM_NAME, else WM_NAME
    std::string program;  // file name of the first WM_COMMAND item (older clients)
    std::optional<pid_t> pid;
};

class Session {
  public:
    // Opens $DISPLAY; fails with a sentence that says why key presses cannot be sent.
    static Result<Session> open();
    Session(Session&& o) noexcept : dpy_(o.dpy_), previous_(o.previous_) { o.dpy_ = nullptr; }
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    ~Session();

    Display* display() const { return dpy_; }

    // Key presses through XTest, delivered to the window with keyboard focus. Every
    // modifier is held down around each key.
    Status press_keys(const std::vector<KeySymId>& modifiers, KeySymId key);
    Status post_key(KeySymId key, bool down);
    // Fails naming the first key that is not on the keyboard map.
    Status check_keys(const std::vector<KeySymId>& keys);
    void flush();

    // The window with keyboard focus: _NET_ACTIVE_WINDOW when a window manager keeps
    // it, else the input focus, walked up to the top-level client window.
    std::optional<WindowId> active_window();
    // Top-level client windows, bottom to top (EWMH list, or the root's children that
    // carry WM_CLASS when no window manager runs).
    std::vector<WindowId> client_windows();
    WindowInfo describe(WindowId window);
    // Raises and focuses a window (through the window manager when there is one).
    Status activate(WindowId window);

  private:
    using ErrorHandler = int (*)(Display*, void*);
    Session(Display* dpy, ErrorHandler previous) : dpy_(dpy), previous_(previous) {}
    bool wm_supports(const char* atom_name);
    Display* dpy_;
    ErrorHandler previous_ = nullptr;
};

// Name of a process from /proc (empty when it cannot be read).
std::string process_name(pid_t pid);

// A window property of 32-bit items (Xlib hands them over as longs, sign-extended), at most
// 8192 of them; empty when the window lacks it. `window` and `type` are Xlib's Window and
// Atom.
std::vector<unsigned long> long_property(Display* dpy, unsigned long window, const char* name,
                                         unsigned long type);

// A window's rectangle on its root, in root pixels.
struct Rect {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// The space the window manager's frame adds on each side of a client window
// (_NET_FRAME_EXTENTS), plus the window's own X border.
struct FrameExtents {
    long left = 0, right = 0, top = 0, bottom = 0;
};
FrameExtents frame_extents(Display* dpy, unsigned long window);

// The window as the user sees it: its client area grown by its frame extents, so that a
// title bar and borders belong to it. Nothing when the window cannot be read.
std::optional<Rect> frame_rect(Display* dpy, unsigned long window);

// Whether a window manager runs on the display (_NET_SUPPORTING_WM_CHECK names its window).
bool window_manager_running(Display* dpy);

// Waits a moment until a just-shown window is on screen: mapped and, under a window
// manager, taken by it (WM_STATE normal). False when it is not by then.
bool wait_shown(Display* dpy, unsigned long window);

// Puts the window's frame (title bar and borders included) with its top-left corner at
// (x, y) on the root. Under a window manager the manager moves the frame
// (_NET_MOVERESIZE_WINDOW with north-west gravity), once it has taken a just-mapped window;
// without one the window itself is moved. Waits a moment for the frame to arrive.
Status place_frame(Display* dpy, unsigned long window, int x, int y);

// Asks the window manager to keep the window above the others, or to stop
// (_NET_WM_STATE_ABOVE), once it has taken a just-mapped window, and waits a moment for the
// state to show. Without a window manager there is no such state: nothing to do.
Status keep_above(Display* dpy, unsigned long window, bool above);

// The window's maximised and full-screen states as the window manager holds them
// (_NET_WM_STATE); both false without a window manager.
struct WmState {
    bool maximized = false; // both ways
    bool full_screen = false;
};
WmState wm_state(Display* dpy, unsigned long window);

// Asks the window manager to make the window full screen or to leave it (_NET_WM_STATE),
// without waiting for the answer. Nothing to do without a window manager or before the
// manager has taken the window.
void request_full_screen(Display* dpy, unsigned long window, bool on);

} // namespace lumivane::platform::x11
