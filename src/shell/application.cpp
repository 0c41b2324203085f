/*
 * Builds and owns the shell's runtime: a web profile with the app's URL scheme handlers, the
 * window host, global shortcuts, the event sink, platform services, subsystems, the command table
 * and a worker pool. A page's call arrives here from its window's Bridge through invoke. It runs
 * through the command table on the pool, and its answer returns to that bridge on the GUI thread.
 * Events from any thread reach every window's bridge, or one labelled window, through
 * EventSinkImpl. run creates the main window first, then runs the setup hooks, then enters Qt's
 * event loop.
 */
#include "shell/application.hpp"

#include "commands/call.hpp"
#include "main/app_config.hpp"
#include "main/commands.hpp"
#include "main/frontend_routes.hpp"
#include "main/menu.hpp"
#include "main/setup.hpp"
#include "main/window_behaviour.hpp"
#include "shell/bridge.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/qt_window_host.hpp"
#include "shell/schemes.hpp"

#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QThread>
#include <QWebEngineProfile>

namespace lumivane::shell {

// Events go to the pages through each window's bridge, always on the GUI thread.
class Application::EventSinkImpl : public platform::EventSink {
  public:
    // Holds a reference only; the Application owns the sink through events_, so the sink never
    // outlives it.
    explicit EventSinkImpl(Application& app) : app_(app) {}
    void emit(const std::string& event, const json& payload,
              const std::optional<std::string>& target) override {
        // Converted to QStrings here so that the lambda owns its copies, which stay valid when
        // delivery is queued to another thread.
        QString name = QString::fromStdString(event);
        QString text = QString::fromStdString(jsonio::compact(payload));
        auto deliver = [this, name, text, target] {
            for (ShellWindow* w : app_.windows_->windows()) {
                // With a target, only the window whose label equals it hears the event. For
                // example, target "main" skips every other window. Without a target, all windows
                // do.
                if (target && w->label() != *target)
                    continue;
                emit_to_window(w, name, text);
            }
        };
        // The window list and the bridges are only touched on the GUI thread: from there the event
        // is delivered at once, otherwise it is posted to qApp's queue.
        if (QThread::currentThread() == qApp->thread())
            deliver();
        else
            QMetaObject::invokeMethod(qApp, deliver, Qt::QueuedConnection);
    }

  private:
    static void emit_to_window(ShellWindow* w, const QString& name, const QString& text) {
        if (w && w->bridge())
            w->bridge()->deliver(name, text);
    }
    Application& app_;
};

// Each step takes what an earlier one built. The window host needs the profile and the shortcuts,
// the services need the window host and the sink, and the command table is built from subsystems
// that already know their state folder.
Application::Application(LaunchOptions options) : options_(options), pool_(0) {
    // Parented to qApp, which owns and deletes it; the default destructor here does not.
    profile_ = new QWebEngineProfile(QStringLiteral("lumivane"), qApp);
    profile_->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile_));
    profile_->installUrlSchemeHandler(kAssetScheme,
                                      new AssetSchemeHandler(app::asset_root(), profile_));
    shortcuts_ = std::make_unique<GlobalShortcuts>();
    windows_ = std::make_unique<QtWindowHost>(*this, profile_, *shortcuts_);
    events_ = std::make_unique<EventSinkImpl>(*this);
    platform_ = std::make_unique<app::PlatformServices>(windows_.get(), events_.get());
    subsystems_ = std::make_unique<app::Subsystems>();
    subsystems_->keep_state_in(app::kept_state_dir());
    commands_ = app::build_command_table(*subsystems_);
}

Application::~Application() = default;

platform::EventSink& Application::events() {
    return *events_;
}
platform::WindowHost& Application::windows() {
    return *windows_;
}

QUrl Application::page_url(const std::string& page) const {
    QString path = QString::fromStdString(page);
    if (options_.dev_server)
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(app::kDevServerPort).arg(path));
    return QUrl(QStringLiteral("%1://localhost/%2").arg(kAppScheme, path));
}

bool Application::may_capture_media(const QUrl& origin) const {
    // Scheme and host are lowercased before the check; QUrl gives -1 as the port when the origin
    // names none.
    return app::may_capture_media(origin.scheme().toLower().toStdString(),
                                  origin.host().toLower().toStdString(), origin.port(),
                                  options_.dev_server);
}

namespace {
QKeySequence key_sequence(const std::string& accelerator) {
    QString text = QString::fromStdString(accelerator);
    // "CmdOrCtrl+Shift+R" becomes "Ctrl+Shift+R"; any other text passes to QKeySequence unchanged.
    text.replace(QStringLiteral("CmdOrCtrl"), QStringLiteral("Ctrl"));
    return QKeySequence(text);
}
} // namespace

void Application::install_menu(ShellWindow& window) {
    QMenuBar* bar = window.menuBar();
    // Cleared first so that installing the menu again does not add a second copy of every menu.
    bar->clear();
    // A guarded pointer: the handlers below check it and do nothing once the window is destroyed.
    QPointer<ShellWindow> owner(&window);
    for (const auto& submenu : app::application_menu()) {
        QMenu* menu = bar->addMenu(QString::fromStdString(submenu.title));
        for (const auto& item : submenu.items) {
            using K = app::MenuItem::Kind;
            switch (item.kind) {
            case K::Separator:
                menu->addSeparator();
                break;
            case K::Quit: {
                QAction* a = menu->addAction(QStringLiteral("Quit LumiVane"));
                a->setShortcut(QKeySequence::Quit);
                // Quit ends the whole application, not just this window.
                QObject::connect(a, &QAction::triggered, qApp, &QApplication::quit);
                break;
            }
            case K::CloseWindow: {
                QAction* a = menu->addAction(QString::fromStdString(item.text));
                a->setShortcut(QKeySequence::Close);
                QObject::connect(a, &QAction::triggered, &window, [owner] {
                    if (owner)
                        owner->close();
                });
                break;
            }
            case K::Custom: {
                QAction* a = menu->addAction(QString::fromStdString(item.text));
                a->setObjectName(QString::fromStdString(item.id));
                a->setShortcut(key_sequence(item.accelerator));
                // The shortcut fires only while this window is active, so each window's copy of
                // the menu serves its own window.
                a->setShortcutContext(Qt::WindowShortcut);
                // Copied because the lambda runs long after the loop's menu items are gone.
                std::string id = item.id;
                QObject::connect(a, &QAction::triggered, &window, [this, owner, id] {
                    if (!owner)
                        return;
                    // Ids without a menu event do nothing; the event goes only to the window whose
                    // menu was used.
                    if (auto ev = app::menu_event_for(id))
                        events_->emit(ev->event, ev->payload, owner->label());
                });
                break;
            }
            }
        }
    }
}

void Application::invoke(Bridge& bridge, const QString& callId, const QString& name,
                         const QString& argsJson) {
    // The answer can come after the bridge is gone; the guarded pointer then drops it.
    QPointer<Bridge> target(&bridge);
    // May run on a pool thread: the payload is built there, and only the hand-over to the bridge
    // is moved to the GUI thread.
    auto answer = [target, callId](Result<json> result) {
        bool ok = result.has_value();
        // On failure the error text itself becomes the JSON payload, and ok=false tells the page
        // which it is.
        Bridge::Payload payload = Bridge::payload(ok ? std::move(*result) : json(result.error()));
        auto deliver = [target, callId, ok, payload] {
            if (target)
                target->answer(callId, ok, payload);
        };
        if (QThread::currentThread() == qApp->thread())
            deliver();
        else
            QMetaObject::invokeMethod(qApp, deliver, Qt::QueuedConnection);
    };
    cmd::Call call{name.toStdString(), argsJson.toStdString(), cmd::Caller::Bridge};
    call.context.window = bridge.label().toStdString();
    call.context.services = platform_->services();
    // Byte arguments sent ahead in slices stand in the call as {"$staged": id}.
    call.take_staged = [&bridge](const std::string& id) -> Result<cmd::StagedBytes> {
        auto staged = TRY(bridge.take_staged(id));
        return cmd::StagedBytes{std::move(staged.bytes), std::move(staged.file)};
    };
    // The command runs with pool_, and answer receives its result.
    cmd::call(commands_, std::move(call), pool_, answer);
}

std::unique_ptr<files::SpoolFile> Application::open_spool(const std::string& command,
                                                          const std::string& key) const {
    const cmd::Command* found = commands_.find(command);
    // An unknown command gives null, so the bridge gathers that argument's bytes in memory.
    return found ? cmd::open_spool(*found, key) : nullptr;
}

void Application::setup() {
    app::SetupHooks hooks;
    hooks.start_remote = [this](platform::EventSink& events) {
        subsystems_->start_remote(events, platform_->services());
    };
    hooks.open_camera_bubble = [this] {
        cmd::Context context;
        context.services = platform_->services();
        // No window and no arguments; the result is ignored.
        commands_.dispatch("open_camera_bubble", json::object(), context, pool_,
                           [](Result<json>) {});
    };
    app::run_setup(*windows_, *events_, hooks);
}

int Application::run() {
    // If the main window cannot be created, the app exits with 1 before setup or the event loop.
    if (auto r = windows_->create(app::main_window_spec()); !r)
        return 1;
    setup();
    return qApp->exec();
}

} // namespace lumivane::shell
