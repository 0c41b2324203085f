#pragma once
// The desktop's application windows from the X server: the window manager's EWMH
// client list (or, without a window manager, the root's mapped children), their titles
// and application names, and each window's frame on the screen.
#include "platform/product_windows.hpp"

#include <sys/types.h>

namespace lumivane::platform::linux_x11 {

class X11ProductWindows final : public ProductWindows {
  public:
    // Windows of `own_pid` (LumiVane itself) are never listed.
    explicit X11ProductWindows(pid_t own_pid);
    Result<std::vector<ProductWindow>> list() override;
    Result<std::optional<ProductWindowFrame>> frame(DesktopWindowId id) override;
    std::string capture_blocked_text() const override;

  private:
    pid_t own_pid_;
};

} // namespace lumivane::platform::linux_x11
