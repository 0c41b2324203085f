#pragma once
// The application windows of the desktop that a product tour can record, for systems
// whose web view cannot offer a window of its own: LumiVane lists them in its own
// picker, records the whole screen and crops it to the chosen window's frame.
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::platform {

using DesktopWindowId = std::uint64_t;

struct ProductWindow {
    DesktopWindowId id = 0;
    std::string title;
    std::string app_name;
};

// A window's frame (decorations included) and the screen it is on, in the screen's
// pixels, origin at the screen's top left. `visible` is false for a window that is
// not shown on the screen now (minimised, on another workspace, wholly off screen).
struct ProductWindowFrame {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned screen_width = 0;
    unsigned screen_height = 0;
    bool visible = true;
};

class ProductWindows {
  public:
    virtual ~ProductWindows() = default;
    // The windows a taskbar would list, topmost first, LumiVane's own left out.
    virtual Result<std::vector<ProductWindow>> list() = 0;
    // nullopt when the window no longer exists.
    virtual Result<std::optional<ProductWindowFrame>> frame(DesktopWindowId id) = 0;
    // The sentence shown when the screen may not be captured.
    virtual std::string capture_blocked_text() const = 0;
};

} // namespace lumivane::platform
