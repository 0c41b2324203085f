#pragma once
// Choosing the product window of a tour: LumiVane's floating windows get out of the
// way of the window picker and come back afterwards, and (where the web view's
// screen sharing yields a whole screen) the desktop's windows are listed for
// LumiVane's own picker and followed on the screen.
#include "commands/command.hpp"
#include "platform/window_host.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace lumivane::tour {

// PRODUCT_CAPTURE_HIDDEN_WINDOWS: labels of the windows hidden while the picker is open,
// behind a lock (one per command table, see TourState); filled by the prepare step and
// emptied by the finish step.
class ProductCaptureHiddenWindows {
  public:
    // Runs `f` on the list under the lock; false when the lock cannot be taken.
    template <typename F> bool with(F&& f) {
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        try {
            lock.lock();
        } catch (const std::system_error&) {
            return false;
        }
        f(labels_);
        return true;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> labels_;
};

// The main window stops floating above others, marker windows close, and a visible
// cue bar and camera bubble are hidden and remembered.
Status prepare_product_capture_picker(platform::WindowHost& host,
                                      ProductCaptureHiddenWindows& hidden);
// The main window floats again and every remembered window that still exists is
// shown; the list is emptied.
Status finish_product_capture_picker(platform::WindowHost& host,
                                     ProductCaptureHiddenWindows& hidden);

void register_product_capture_commands(cmd::Table& table, ProductCaptureHiddenWindows& hidden);

} // namespace lumivane::tour
