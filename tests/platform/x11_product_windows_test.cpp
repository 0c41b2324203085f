// The desktop's windows for the product-window picker, on a real X server: which
// windows are listed (and LumiVane's own left out), their names, and their frames as
// they move, resize and close, with and without a window manager's EWMH lists.
#include "platform/linux/x11_product_windows.hpp"
#include "support/xvfb_server.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace lumivane::platform {
namespace {

// Passes False for only_if_exists, so any name yields an atom, and the server creates it if it is
// new.
Atom atom(Display* dpy, const char* name) {
    return XInternAtom(dpy, name, False);
}

// Replaces the property with format-32 data. Xlib takes format-32 data as an array of long, hence
// unsigned long. The vector is taken by value so its data() can be handed over as a non-const
// pointer. An empty vector writes a zero-length property.
void set_longs(Display* dpy, Window w, const char* name, Atom type,
               std::vector<unsigned long> values) {
    XChangeProperty(dpy, w, atom(dpy, name), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

// A top-level window on its own connection.
class TestWindow {
  public:
    // The fields are named so tests can use designated initializers. The defaults give a mapped
    // 200x120 window at (30, 40) with no border, no class hint, no pid and no EWMH properties.
    struct Options {
        std::string klass{};
        std::string title{};
        std::optional<long> pid{};
        std::vector<const char*> types{};  // _NET_WM_WINDOW_TYPE atoms
        std::vector<const char*> states{}; // _NET_WM_STATE atoms
        std::optional<unsigned long> desktop{};
        bool map = true;
        int x = 30, y = 40;
        unsigned width = 200, height = 120, border = 0;
    };
    // Opens a connection of its own for each window. All properties are written before mapping.
    // When the window is mapped, the constructor blocks until the server reports MapNotify, so the
    // window is already viewable when a test lists it.
    explicit TestWindow(const Options& o) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_)
            throw std::runtime_error("cannot open the test display");
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), o.x, o.y, o.width, o.height,
                                   o.border, 0, 0);
        // An empty class leaves the window with no WM_CLASS at all. Otherwise the instance name is
        // the class plus "-instance", and that string lives to the end of this block, past the
        // XSetClassHint call.
        if (!o.klass.empty()) {
            std::string instance = o.klass + "-instance";
            XClassHint hint;
            hint.res_name = instance.data();
            hint.res_class = const_cast<char*>(o.klass.c_str());
            XSetClassHint(dpy_, win_, &hint);
        }
        // The title is always stored, even when it is empty.
        XStoreName(dpy_, win_, o.title.c_str());
        if (o.pid)
            set_longs(dpy_, win_, "_NET_WM_PID", XA_CARDINAL, {static_cast<unsigned long>(*o.pid)});
        // Interns each name into the unsigned long form that set_longs writes.
        auto atoms = [&](const std::vector<const char*>& names) {
            std::vector<unsigned long> out;
            for (auto* n : names)
                out.push_back(atom(dpy_, n));
            return out;
        };
        if (!o.types.empty())
            set_longs(dpy_, win_, "_NET_WM_WINDOW_TYPE", XA_ATOM, atoms(o.types));
        if (!o.states.empty())
            set_longs(dpy_, win_, "_NET_WM_STATE", XA_ATOM, atoms(o.states));
        if (o.desktop)
            set_longs(dpy_, win_, "_NET_WM_DESKTOP", XA_CARDINAL, {*o.desktop});
        if (o.map) {
            // StructureNotifyMask is selected only so this window's MapNotify can be awaited. With
            // no window manager redirecting maps, that event arrives directly.
            XSelectInput(dpy_, win_, StructureNotifyMask);
            XMapWindow(dpy_, win_);
            XEvent ev;
            do
                XNextEvent(dpy_, &ev);
            while (ev.type != MapNotify);
        }
        // Flushes the unmapped case too, so the properties reach the server before the lister
        // reads them over another connection.
        XSync(dpy_, False);
    }
    // Closing the connection would also make the server destroy the window. The explicit destroy
    // is skipped after destroy() has cleared win_.
    ~TestWindow() {
        if (win_)
            XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    DesktopWindowId id() const { return win_; }
    Display* display() const { return dpy_; }
    // Each change is synced so the lister, on a different connection, sees it at once.
    void move_resize(int x, int y, unsigned w, unsigned h) {
        XMoveResizeWindow(dpy_, win_, x, y, w, h);
        XSync(dpy_, False);
    }
    void unmap() {
        XUnmapWindow(dpy_, win_);
        XSync(dpy_, False);
    }
    void destroy() {
        XDestroyWindow(dpy_, win_);
        XSync(dpy_, False);
        // Cleared so the destructor does not destroy the same id a second time.
        win_ = 0;
    }

  private:
    Display* dpy_ = nullptr;
    Window win_ = 0;
};

// A program whose /proc name a window can point at through _NET_WM_PID.
class SleepingProcess {
  public:
    // The child replaces itself with a 60-second sleep, so the process name behind this pid reads
    // "sleep". The child ends with exit code 127 only if exec fails.
    SleepingProcess() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("sleep", "sleep", "60", nullptr);
            ::_exit(127);
        }
    }
    // Kills and reaps the child, so it does not outlive the test as a zombie.
    ~SleepingProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

class X11ProductWindowsTest : public ::testing::Test {
  protected:
    // The ASSERT stops the test if the shared Xvfb server is not ready. The root connection is
    // separate from every test window's connection and is only used to set and clear root
    // properties.
    void SetUp() override {
        auto& server = test::XvfbServer::instance();
        ASSERT_TRUE(server.ready()) << server.error();
        display_.emplace();
        root_dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(root_dpy_, nullptr);
    }
    void TearDown() override {
        if (root_dpy_) {
            // Leave no window manager's lists behind for the other tests.
            Window root = DefaultRootWindow(root_dpy_);
            for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",
                                     "_NET_CLIENT_LIST", "_NET_CURRENT_DESKTOP"})
                XDeleteProperty(root_dpy_, root, atom(root_dpy_, name));
            // The check window is destroyed through the same connection that created it.
            if (wm_check_)
                XDestroyWindow(root_dpy_, wm_check_);
            XCloseDisplay(root_dpy_);
        }
        // The display is reset only after the root connection has been closed.
        display_.reset();
    }

    // Pretends a window manager keeps the EWMH client list (bottom to top).
    void fake_window_manager(const std::vector<DesktopWindowId>& clients,
                             unsigned long current_desktop = 0) {
        // Sets four root properties: a check window, _NET_SUPPORTED naming only _NET_CLIENT_LIST,
        // the client list, and the current desktop. The 1x1 check window is created once and
        // reused by later calls. Each call replaces the previous list, which is how a test takes a
        // client out.
        Window root = DefaultRootWindow(root_dpy_);
        if (!wm_check_)
            wm_check_ = XCreateSimpleWindow(root_dpy_, root, 0, 0, 1, 1, 0, 0, 0);
        set_longs(root_dpy_, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {wm_check_});
        set_longs(root_dpy_, root, "_NET_SUPPORTED", XA_ATOM,
                  {atom(root_dpy_, "_NET_CLIENT_LIST")});
        set_longs(root_dpy_, root, "_NET_CLIENT_LIST", XA_WINDOW,
                  std::vector<unsigned long>(clients.begin(), clients.end()));
        set_longs(root_dpy_, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {current_desktop});
        XSync(root_dpy_, False);
    }

    // Joins title and app name with " | ", so one vector compare checks both fields and the order.
    static std::vector<std::string> names(const std::vector<ProductWindow>& windows) {
        std::vector<std::string> out;
        for (const auto& w : windows)
            out.push_back(w.title + " | " + w.app_name);
        return out;
    }

    // Constructed with this process's pid. The first test shows that a window carrying that pid is
    // left out of the list.
    linux_x11::X11ProductWindows windows_{::getpid()};
    Display* root_dpy_ = nullptr;
    Window wm_check_ = 0;
    std::optional<test::XvfbDisplay> display_;
};

// Seven windows are created and three are listed. The dock type, the unmapped window, the
// skip-taskbar window and the one with this process's pid are dropped. A newly created X window is
// stacked above its siblings, so the dialog, made last among the listed ones, comes first and the
// editor comes last. The window with no class takes its app name from its pid's process, "sleep".
TEST_F(X11ProductWindowsTest, ListsApplicationWindowsTopmostFirstWithoutLumiVanesOwn) {
    SleepingProcess other;
    TestWindow own({.klass = "lumivane", .title = "LumiVane", .pid = ::getpid()});
    TestWindow editor({.klass = "Editor", .title = "notes.txt - Editor", .pid = other.pid()});
    TestWindow dock({.klass = "Panel", .title = "panel", .types = {"_NET_WM_WINDOW_TYPE_DOCK"}});
    TestWindow unnamed_app({.title = "Untitled app", .pid = other.pid()});
    TestWindow dialog(
        {.klass = "Editor", .title = "Save changes?", .types = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    TestWindow unmapped({.klass = "Hidden", .title = "never shown", .map = false});
    TestWindow skipped(
        {.klass = "Tray", .title = "tray popup", .states = {"_NET_WM_STATE_SKIP_TASKBAR"}});

    auto list = windows_.list();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(names(*list),
              (std::vector<std::string>{"Save changes? | Editor", "Untitled app | sleep",
                                        "notes.txt - Editor | Editor"}));
    EXPECT_EQ(list->back().id, editor.id());
}

// The frame includes the border on both sides: 200+2*2 by 120+2*2 gives 204x124 at the given
// corner. On the 800x600 screen, moving to x 500 puts the right edge at 904, which still overlaps
// the screen. At x 900 the window starts beyond the 800-pixel width, so none of it is on screen.
TEST_F(X11ProductWindowsTest, FollowsAWindowsFrameUntilItCloses) {
    TestWindow product({.klass = "Product",
                        .title = "Product",
                        .x = 30,
                        .y = 40,
                        .width = 200,
                        .height = 120,
                        .border = 2});
    auto frame = windows_.frame(product.id());
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(frame->has_value());
    // The border is part of the frame.
    EXPECT_EQ(std::tuple((*frame)->x, (*frame)->y, (*frame)->width, (*frame)->height),
              std::tuple(30, 40, 204u, 124u));
    EXPECT_EQ(std::pair((*frame)->screen_width, (*frame)->screen_height), std::pair(800u, 600u));
    EXPECT_TRUE((*frame)->visible);

    product.move_resize(500, 300, 400, 250);
    frame = windows_.frame(product.id());
    ASSERT_TRUE(frame && frame->has_value());
    EXPECT_EQ(std::tuple((*frame)->x, (*frame)->y, (*frame)->width, (*frame)->height),
              std::tuple(500, 300, 404u, 254u));
    EXPECT_TRUE((*frame)->visible) << "partly off screen is still on screen";

    product.move_resize(900, 300, 400, 250);
    frame = windows_.frame(product.id());
    ASSERT_TRUE(frame && frame->has_value());
    EXPECT_FALSE((*frame)->visible) << "wholly off screen";

    const auto id = product.id();
    product.destroy();
    // A destroyed window and the id 0 both give a successful, empty result rather than an error.
    frame = windows_.frame(id);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_FALSE(frame->has_value());
    frame = windows_.frame(0);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->has_value());
}

// The client list runs bottom to top: listed, minimised, elsewhere, sticky. Listing topmost first
// reverses that order. The hidden window is dropped, and so is the one on desktop 3 while the
// current desktop is 0. EWMH uses 0xFFFFFFFF for all desktops, so the clock stays. The stray
// window is mapped but absent from the client list, so it is left out.
TEST_F(X11ProductWindowsTest, WithAWindowManagerItsClientListAndFrameExtentsCount) {
    TestWindow listed({.klass = "Browser", .title = "Docs - Browser", .x = 100, .y = 80});
    TestWindow minimised({.klass = "Mail", .title = "Inbox", .states = {"_NET_WM_STATE_HIDDEN"}});
    TestWindow elsewhere({.klass = "Chat", .title = "Team chat", .desktop = 3});
    TestWindow sticky({.klass = "Clock", .title = "Clock", .desktop = 0xFFFFFFFFul});
    TestWindow not_a_client({.klass = "Stray", .title = "stray"});
    fake_window_manager({listed.id(), minimised.id(), elsewhere.id(), sticky.id()});

    auto list = windows_.list();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(names(*list),
              (std::vector<std::string>{"Clock | Clock", "Docs - Browser | Browser"}));

    // Decorations drawn by the window manager belong to the frame.
    set_longs(listed.display(), listed.id(), "_NET_FRAME_EXTENTS", XA_CARDINAL, {4, 6, 24, 8});
    XSync(listed.display(), False);
    // _NET_FRAME_EXTENTS holds left, right, top and bottom. So x is 100-4 = 96, y is 80-24 = 56,
    // width is 200+4+6 = 210 and height is 120+24+8 = 152.
    auto frame = windows_.frame(listed.id());
    ASSERT_TRUE(frame && frame->has_value());
    EXPECT_EQ(std::tuple((*frame)->x, (*frame)->y, (*frame)->width, (*frame)->height),
              std::tuple(96, 56, 210u, 152u));

    // Closed: gone from the client list and unmapped, though the program keeps it.
    fake_window_manager({minimised.id()});
    // With its client-list entry gone and the window unmapped, frame gives an empty result even
    // though the window still exists.
    listed.unmap();
    frame = windows_.frame(listed.id());
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->has_value());
}

} // namespace
} // namespace lumivane::platform
