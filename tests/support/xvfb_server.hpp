#pragma once
// A private Xvfb for a whole test binary, started on first use and stopped at exit.
#include "core/process.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace lumivane::test {

// A private X server for the whole test binary.
class XvfbServer {
  public:
    static XvfbServer& instance() {
        static XvfbServer server;
        return server;
    }
    bool ready() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }
    // The screen's pixels as the server keeps them (an XWD file the server maps), with
    // the software pointer drawn in.
    std::string framebuffer() const { return fbdir_ + "/Xvfb_screen0"; }

  private:
    XvfbServer();
    ~XvfbServer();
    std::string display_, error_, fbdir_;
    std::optional<process::Child> child_;
};

// Points DISPLAY at the shared server while it lives, then puts the old value back.
// Make it once the server is ready.
class XvfbDisplay {
  public:
    XvfbDisplay() {
        if (const char* d = std::getenv("DISPLAY"))
            old_ = d;
        setenv("DISPLAY", XvfbServer::instance().display().c_str(), 1);
    }
    ~XvfbDisplay() {
        if (old_)
            setenv("DISPLAY", old_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  private:
    std::optional<std::string> old_;
};

} // namespace lumivane::test
