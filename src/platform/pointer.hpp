#pragma once
// The mouse pointer and the windows under it: where the pointer is, the on-screen
// application windows from front to back, hiding the system pointer, and bringing an
// application back to the front.
#include "core/result.hpp"
#include "platform/window_host.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lumivane::platform {

// One on-screen window, in global screen points.
struct ScreenWindow {
    double x = 0, y = 0, width = 0, height = 0;
    int layer = 0;          // 0: an ordinary application window
    std::string owner_name; // the owning application's name
    std::optional<int> owner_pid;
    double alpha = 1.0;
};

// Threads: every call may come from any thread (the guided pointer follows on its own).
class PointerService {
  public:
    virtual ~PointerService() = default;
    // Global screen points, origin at the top left of the main display.
    virtual Result<Point> location() = 0;
    // On-screen windows, front to back, desktop elements left out.
    virtual Result<std::vector<ScreenWindow>> windows_front_to_back() = 0;
    // The displays the pointer can be hidden on (opaque ids).
    virtual Result<std::vector<unsigned long>> active_displays() = 0;
    virtual Status set_cursor_visible(unsigned long display, bool visible) = 0;
    // Brings the application with this process id to the front.
    virtual Status activate_application(int pid) = 0;
};

} // namespace lumivane::platform
