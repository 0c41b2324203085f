#pragma once
// The desktop application: windows, menu, bridge, global shortcut and the setup step.
#include "commands/command.hpp"
#include "core/worker_pool.hpp"
#include "main/commands.hpp"
#include "main/platform_services.hpp"
#include "platform/event_sink.hpp"

#include <QString>
#include <QUrl>

#include <memory>

class QWebEngineProfile;

namespace lumivane::shell {

class Bridge;
class GlobalShortcuts;
class QtWindowHost;
class ShellWindow;

struct LaunchOptions {
    bool dev_server = false; // load the frontend from the loopback development server
};

class Application {
  public:
    explicit Application(LaunchOptions options);
    ~Application();

    // Creates the main window, runs the setup step and the event loop.
    int run();

    QUrl page_url(const std::string& page) const;
    // Whether a page of this origin may use the camera, microphone or screen capture.
    bool may_capture_media(const QUrl& origin) const;
    void install_menu(ShellWindow& window);
    void invoke(Bridge& bridge, const QString& callId, const QString& name,
                const QString& argsJson);
    platform::EventSink& events();
    platform::WindowHost& windows();
    // A spool file for a command's byte argument (see cmd::open_spool); null if none.
    std::unique_ptr<files::SpoolFile> open_spool(const std::string& command,
                                                 const std::string& key) const;

  private:
    void setup();
    class EventSinkImpl;

    LaunchOptions options_;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<GlobalShortcuts> shortcuts_;
    std::unique_ptr<QtWindowHost> windows_;
    std::unique_ptr<EventSinkImpl> events_;
    std::unique_ptr<app::PlatformServices> platform_;
    // Members go in reverse order: the pool's calls end first, then the subsystems'
    // threads, then the services and windows those threads use.
    std::unique_ptr<app::Subsystems> subsystems_;
    cmd::Table commands_;
    WorkerPool pool_;
};

} // namespace lumivane::shell
