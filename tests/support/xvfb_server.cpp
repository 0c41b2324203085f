#include "support/xvfb_server.hpp"

#include <X11/Xlib.h>
#undef Status

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lumivane::test {

namespace {

// The process id an X server wrote into the display's lock file; 0 when there is none.
long lock_owner(int n) {
    std::ifstream in("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = 0;
    in >> pid;
    return in ? pid : 0;
}

} // namespace

XvfbServer::XvfbServer() {
    char dir[] = "/tmp/lumivane-xvfb-XXXXXX";
    if (!::mkdtemp(dir)) {
        error_ = "could not make a folder for the X server's screen";
        return;
    }
    fbdir_ = dir;
    for (int n = 170 + ::getpid() % 50; n < 260 && display_.empty(); ++n) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        const std::string name = ":" + std::to_string(n);
        process::Options options;
        options.capture = false;
        auto child = process::Child::start({"Xvfb", name, "-screen", "0", "800x600x24", "-nolisten",
                                            "tcp", "-noreset", "-fbdir", fbdir_},
                                           options);
        if (!child) {
            error_ = "Xvfb: " + child.error();
            return;
        }
        for (int i = 0; i < 100; ++i) {
            if (child->try_wait())
                break; // display taken or server failed
            // Test binaries run side by side: a display that answers may be another
            // binary's server that won the race for this number. Ours holds the lock.
            if (lock_owner(n) == child->pid()) {
                if (Display* d = XOpenDisplay(name.c_str())) {
                    XCloseDisplay(d);
                    display_ = name;
                    child_.emplace(std::move(*child));
                    break;
                }
            } else if (lock_owner(n) > 0 && i > 20) {
                break; // someone else's server: try the next number
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (display_.empty() && !child->try_wait()) {
            child->kill();
        }
    }
    if (display_.empty() && error_.empty())
        error_ = "no Xvfb display could be started";
}
XvfbServer::~XvfbServer() {
    if (child_) {
        // A polite stop lets the server remove its lock file and socket.
        ::kill(child_->pid(), SIGTERM);
        if (!child_->wait_for(std::chrono::seconds(3)))
            child_->kill();
    }
    if (!fbdir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(fbdir_, ec);
    }
}

} // namespace lumivane::test
