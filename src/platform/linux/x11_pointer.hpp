#pragma once
// The pointer on X11: XQueryPointer for its place, the EWMH stacking list
// (_NET_CLIENT_LIST_STACKING with _NET_WM_PID and _NET_WM_WINDOW_OPACITY) for the windows
// under it, XFixes to hide it, _NET_ACTIVE_WINDOW to bring an application back.
// Coordinates are the root window's pixels.
#include "platform/pointer.hpp"

#include <mutex>

typedef struct _XDisplay Display;

namespace lumivane::platform::linux_x11 {

class LinuxPointerService final : public PointerService {
  public:
    LinuxPointerService() = default;
    ~LinuxPointerService() override;
    LinuxPointerService(const LinuxPointerService&) = delete;
    LinuxPointerService& operator=(const LinuxPointerService&) = delete;

    Result<Point> location() override;
    Result<std::vector<ScreenWindow>> windows_front_to_back() override;
    Result<std::vector<unsigned long>> active_displays() override;
    Status set_cursor_visible(unsigned long display, bool visible) override;
    Status activate_application(int pid) override;

  private:
    // One connection, opened on first use and kept: XFixes keeps the pointer hidden only
    // while the client that hid it stays connected. Callers hold mutex_.
    Result<Display*> connection();
    std::mutex mutex_;
    Display* dpy_ = nullptr;
};

} // namespace lumivane::platform::linux_x11
