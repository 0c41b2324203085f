// The desktop app. Started by the lumivane command (which handles --invoke itself).
#include "main/app_config.hpp"
#include "main/frontend_routes.hpp"
#include "shell/application.hpp"
#include "shell/schemes.hpp"

#include "icons_assets.hpp"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <X11/Xlib.h>
#undef Status
#undef Bool
#undef None

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/prctl.h>

namespace {

// Qt aborts without a usable display; find out first so the user gets our sentence.
bool display_available() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string(platform) != "xcb")
        return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    Display* d = XOpenDisplay(display);
    if (!d)
        return false;
    XCloseDisplay(d);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // The process keeps the product's name (window lists and the frontmost-app read-out
    // show it), not this file's.
    ::prctl(PR_SET_NAME, "lumivane", 0, 0, 0);
    lumivane::shell::LaunchOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--dev") == 0)
            options.dev_server = true;

    if (!display_available()) {
        std::cerr << lumivane::app::kStartupFailure << std::endl;
        return 1;
    }
    if (const char* p = std::getenv("QT_QPA_PLATFORM"); !p || !*p)
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    {
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        setenv("QTWEBENGINE_CHROMIUM_FLAGS",
               lumivane::app::web_engine_flags(flags ? flags : "").c_str(), 1);
    }
    lumivane::shell::register_url_schemes();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(lumivane::app::kProductName.data()));
    QApplication::setApplicationVersion(QString::fromUtf8(lumivane::app::kVersion.data()));
    QApplication::setOrganizationDomain(QStringLiteral("io.lumivane.desktop"));
    if (auto png = lumivane::icons::asset("128x128.png")) {
        QPixmap pixmap;
        pixmap.loadFromData(reinterpret_cast<const uchar*>(png->data()), uint(png->size()), "PNG");
        QApplication::setWindowIcon(QIcon(pixmap));
    }
    lumivane::shell::Application app(options);
    return app.run();
}
