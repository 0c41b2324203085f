#pragma once
// System-wide keyboard shortcuts on X11: XGrabKey on the root window, key presses
// picked out of the native event stream.
#include "core/result.hpp"

#include <QAbstractNativeEventFilter>

#include <functional>
#include <map>
#include <string>

namespace lumivane::shell {

class GlobalShortcuts : public QAbstractNativeEventFilter {
  public:
    GlobalShortcuts();
    ~GlobalShortcuts() override;
    Status add(const std::string& accelerator, std::function<void()> handler);
    Status remove(const std::string& accelerator);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    struct Grab {
        unsigned keycode = 0;
        unsigned modifiers = 0;
        std::function<void()> handler;
    };
    void ungrab(const Grab& grab);
    std::map<std::string, Grab> grabs_;
};

} // namespace lumivane::shell
