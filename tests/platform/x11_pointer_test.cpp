// The pointer service on a real X server: the pointer's place, the windows under it
// with their owners and opacity, and hiding the pointer (seen in the server's own
// framebuffer, where Xvfb draws its software pointer).
#include "platform/linux/x11_pointer.hpp"
#include "support/xvfb_server.hpp"
#include "tour/markers.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#undef Status

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

namespace lumivane::platform {
namespace {

using namespace std::chrono_literals;

class X11PointerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& server = test::XvfbServer::instance();
        ASSERT_TRUE(server.ready()) << server.error();
        display_.emplace();
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        if (dpy_)
            XCloseDisplay(dpy_);
        display_.reset();
    }

    // A mapped top-level window with a class, a process id and maybe an opacity.
    Window make_window(int x, int y, unsigned w, unsigned h, const char* klass, long pid,
                       std::optional<unsigned long> opacity = std::nullopt) {
        Window win = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, 0, 0);
        XClassHint hint{const_cast<char*>(klass), const_cast<char*>(klass)};
        XSetClassHint(dpy_, win, &hint);
        XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        if (opacity) {
            unsigned long value = *opacity;
            XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_WINDOW_OPACITY", False),
                            XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
        }
        XMapRaised(dpy_, win);
        XSync(dpy_, False);
        return win;
    }

    // Pixels near (x, y) in the server's framebuffer that are not black.
    int lit_pixels_near(int x, int y) {
        std::ifstream in(test::XvfbServer::instance().framebuffer(), std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), {});
        auto field = [&](int i) {
            const auto* b = reinterpret_cast<const unsigned char*>(file.data()) + 4 * i;
            return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                   std::uint32_t(b[2]) << 8 | b[3];
        };
        if (file.size() < 100)
            return -1;
        const std::size_t start = field(0) + std::size_t(field(19)) * 12;
        const std::uint32_t stride = field(12), bpp = field(11), width = field(4);
        int lit = 0;
        for (int py = y - 20; py < y + 20; ++py)
            for (int px = std::max(0, x - 20); px < std::min(static_cast<int>(width), x + 20);
                 ++px) {
                std::size_t at = start + std::size_t(py) * stride + std::size_t(px) * (bpp / 8);
                if (at + 3 <= file.size() && (file[at] || file[at + 1] || file[at + 2]))
                    ++lit;
            }
        return lit;
    }

    Display* dpy_ = nullptr;
    std::optional<test::XvfbDisplay> display_;
};

TEST_F(X11PointerTest, ThePointersPlaceAndTheWindowsUnderIt) {
    linux_x11::LinuxPointerService pointer;
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, 120, 90);
    XSync(dpy_, False);
    auto at = pointer.location();
    ASSERT_TRUE(at) << at.error();
    EXPECT_EQ(*at, (Point{120, 90}));

    Window product = make_window(40, 30, 400, 300, "Browser", ::getppid());
    Window ghost = make_window(60, 50, 300, 200, "Ghost", ::getppid(), 0x01000000UL);
    Window own = make_window(80, 60, 200, 150, "lumivane", ::getpid());
    auto list = pointer.windows_front_to_back();
    ASSERT_TRUE(list) << list.error();
    ASSERT_GE(list->size(), 3u);
    // Front to back: the last one raised first.
    EXPECT_EQ((*list)[0].owner_name, "LumiVane") << "this process's own window";
    EXPECT_EQ((*list)[0].owner_pid, ::getpid());
    EXPECT_EQ((*list)[1].owner_name, "Ghost");
    EXPECT_LT((*list)[1].alpha, 0.05);
    EXPECT_EQ((*list)[2].owner_name, "Browser");
    EXPECT_EQ((*list)[2].x, 40);
    EXPECT_EQ((*list)[2].width, 400);
    EXPECT_DOUBLE_EQ((*list)[2].alpha, 1.0);
    // The marker's source: LumiVane's window and the see-through one are passed over.
    auto source = tour::source_window_at(*list, at->x, at->y);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->owner_name, "Browser");
    for (Window w : {own, ghost, product})
        XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
}

TEST_F(X11PointerTest, AWindowManagersStackingListGivesTheOrder) {
    Window root = DefaultRootWindow(dpy_);
    Window back = make_window(10, 10, 300, 200, "Editor", ::getppid());
    Window front = make_window(10, 10, 300, 200, "Browser", ::getppid());
    // (the server stacks them in the order they were raised: Browser over Editor)
    Window minimised = make_window(10, 10, 300, 200, "Minimised", ::getppid());
    // What a window manager publishes: its check window, and the stacking order bottom
    // to top, here with Editor in front; one client is minimised.
    auto set_windows = [&](Window on, const char* name, std::vector<Window> ids) {
        std::vector<long> values(ids.begin(), ids.end());
        XChangeProperty(dpy_, on, XInternAtom(dpy_, name, False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), int(values.size()));
    };
    Atom hidden = XInternAtom(dpy_, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(dpy_, minimised, XInternAtom(dpy_, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&hidden), 1);
    set_windows(root, "_NET_SUPPORTING_WM_CHECK", {back});
    set_windows(root, "_NET_CLIENT_LIST_STACKING", {minimised, front, back});
    XSync(dpy_, False);

    linux_x11::LinuxPointerService pointer;
    auto list = pointer.windows_front_to_back();
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> owners;
    for (const auto& w : *list)
        owners.push_back(w.owner_name);
    EXPECT_EQ(owners, (std::vector<std::string>{"Editor", "Browser"}));

    XDeleteProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False));
    XDeleteProperty(dpy_, root, XInternAtom(dpy_, "_NET_CLIENT_LIST_STACKING", False));
    for (Window w : {back, front, minimised})
        XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
}

// Under a window manager a client sits inside a frame whose title bar and borders the
// manager draws (_NET_FRAME_EXTENTS). The window's rectangle is that frame: the product
// capture records it, so the marker's source is the same, and the title bar is on it.
TEST_F(X11PointerTest, AWindowsFrameIncludesItsTitleBarAndBorders) {
    Window product = make_window(200, 150, 400, 300, "Browser", ::getppid());
    const long extents[] = {3, 5, 24, 7}; // left, right, top, bottom
    XChangeProperty(dpy_, product, XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
    XSync(dpy_, False);

    linux_x11::LinuxPointerService pointer;
    auto list = pointer.windows_front_to_back();
    ASSERT_TRUE(list) << list.error();
    auto it = std::find_if(list->begin(), list->end(),
                           [](const ScreenWindow& w) { return w.owner_name == "Browser"; });
    ASSERT_NE(it, list->end());
    EXPECT_EQ(std::tuple(it->x, it->y, it->width, it->height),
              std::tuple(197.0, 126.0, 408.0, 331.0));
    // A pointer on the title bar (above the client area) picks the window.
    auto source = tour::source_window_at(*list, 300, 135);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->owner_name, "Browser");
    XDestroyWindow(dpy_, product);
    XSync(dpy_, False);
}

TEST_F(X11PointerTest, HidingThePointerTwiceAndShowingItOnceShowsIt) {
    Window root = DefaultRootWindow(dpy_);
    XSetWindowBackground(dpy_, root, BlackPixel(dpy_, DefaultScreen(dpy_)));
    XClearWindow(dpy_, root);
    // The server starts with an invisible root pointer: give it a visible shape.
    XDefineCursor(dpy_, root, XCreateFontCursor(dpy_, XC_left_ptr));
    XWarpPointer(dpy_, None, root, 0, 0, 0, 0, 400, 300);
    XSync(dpy_, False);
    auto drawn = [&](bool expected) {
        for (int i = 0; i < 400; ++i) {
            if ((lit_pixels_near(400, 300) > 0) == expected)
                return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    };
    ASSERT_TRUE(drawn(true)) << "the pointer is drawn to begin with";

    linux_x11::LinuxPointerService pointer;
    tour::CursorVisibility state;
    ASSERT_TRUE(state.set_hidden(pointer, true));
    EXPECT_TRUE(drawn(false)) << "hidden";
    ASSERT_TRUE(state.set_hidden(pointer, true));
    ASSERT_TRUE(state.set_hidden(pointer, false));
    EXPECT_TRUE(drawn(true)) << "one show after two hides shows it";
}

} // namespace
} // namespace lumivane::platform
