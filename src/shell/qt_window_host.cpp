#include "shell/qt_window_host.hpp"

#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "shell/external_links.hpp"
#include "shell/global_shortcuts.hpp"

#include "main/floating_prompt.hpp"
#ifdef __linux__
#include "platform/linux/x11_session.hpp"
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <cmath>
#include <optional>

namespace lumivane::shell {

using platform::Extent;
using platform::Monitor;
using platform::Point;

namespace {
const char* const kOffMainThread = "window operations run on the main thread only";

// The X display the windows are on, through Qt's own connection (so that a request made
// here follows the ones Qt has queued); null on other window systems.
#ifdef __linux__
Display* x11_display() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}
#else
struct NoDisplay;
using Display = NoDisplay;
Display* x11_display() {
    return nullptr;
}
#endif

// Keeps a shown window above the others through the window manager. Qt asks for it when
// it maps the window, but a manager that is still letting go of the window's previous
// mapping (every flag change maps a new one) can miss that request.
void hold_above(QWidget* w, bool above) {
    Display* dpy = x11_display();
    if (!dpy || !w->isVisible() || w->isMinimized())
        return;
#ifdef __linux__
    if (auto r = platform::x11::keep_above(dpy, w->winId(), above); !r)
        qWarning("LumiVane: %s", r.error().c_str());
#endif
}
} // namespace

ShellWindow::ShellWindow(Application& app, const platform::WindowSpec& spec,
                         QWebEngineProfile* profile)
    : label_(spec.label) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(spec.title));
    auto* page = new ShellPage(profile, this);
    view_ = new QWebEngineView(this);
    view_->setPage(page);
    page->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // A page's full-screen request (the prompt-only view) makes the window full screen;
    // leaving it gives the window back the state it had before (maximised stays
    // maximised), which showFullScreen() itself forgets.
    page->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    QObject::connect(page, &QWebEnginePage::fullScreenRequested, this,
                     [this](QWebEngineFullScreenRequest request) {
                         request.accept();
                         follow_page_full_screen(request.toggleOn());
                     });
    // A file dropped on a window is for the page's own drop zones; it never replaces the
    // app's page with the file.
    page->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    // "Copy" buttons write the clipboard.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    if (spec.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page->setBackgroundColor(Qt::transparent);
    }
    channel_ = new QWebChannel(page);
    bridge_ = new Bridge(app, QString::fromStdString(spec.label), page, this);
    channel_->registerObject(QStringLiteral("lumivane"), bridge_);
    page->setWebChannel(channel_);
    // Camera, microphone and screen capture are for LumiVane's own pages only; every
    // other request, and every request from another origin, is refused.
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page, &app](const QUrl& origin, QWebEnginePage::Feature feature) {
                         using F = QWebEnginePage::Feature;
                         bool capture = feature == F::MediaAudioCapture ||
                                        feature == F::MediaVideoCapture ||
                                        feature == F::MediaAudioVideoCapture ||
                                        feature == F::DesktopVideoCapture ||
                                        feature == F::DesktopAudioVideoCapture;
                         bool grant = capture && app.may_capture_media(origin);
                         page->setFeaturePermission(origin, feature,
                                                    grant ? QWebEnginePage::PermissionGrantedByUser
                                                          : QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(page, &QWebEnginePage::loadStarted, bridge_,
                     [bridge = bridge_] { bridge->clear_staged(); });

    QWebEngineScript script;
    script.setName(QStringLiteral("lumivane-bridge"));
    script.setSourceCode(bridge_bootstrap_script(QString::fromStdString(spec.label)));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);

    setCentralWidget(view_);
    resize(int(std::lround(spec.width)), int(std::lround(spec.height)));
    if (spec.min_width || spec.min_height)
        setMinimumSize(int(spec.min_width.value_or(0)), int(spec.min_height.value_or(0)));
    Qt::WindowFlags flags = windowFlags();
    if (!spec.decorations)
        flags |= Qt::FramelessWindowHint;
    if (spec.always_on_top)
        flags |= Qt::WindowStaysOnTopHint;
    if (spec.skip_taskbar)
        flags |= Qt::Tool;
    setWindowFlags(flags);
    if (!spec.resizable)
        setFixedSize(size());
    if (spec.x && spec.y)
        move(int(std::lround(*spec.x)), int(std::lround(*spec.y)));
    if (!spec.focused)
        setAttribute(Qt::WA_ShowWithoutActivating);
    view_->setUrl(app.page_url(spec.page));
}

void ShellWindow::change_flags(Qt::WindowFlags set, Qt::WindowFlags clear) {
    Qt::WindowFlags flags = (windowFlags() | set) & ~clear;
    if (flags == windowFlags())
        return;
    bool shown = isVisible();
#ifdef __linux__
    // Where the frame is now: the new mapping is placed by the client's position, so a
    // window with a frame would come back shifted by its title bar and borders.
    Display* dpy = x11_display();
    std::optional<platform::x11::Rect> before;
    if (dpy && shown && !isMinimized() && !isMaximized() && !isFullScreen())
        before = platform::x11::frame_rect(dpy, winId());
#endif
    setWindowFlags(flags);
    if (!shown)
        return;
    show();
#ifdef __linux__
    // A flag change unmaps the window and maps it again. A window manager that is still
    // letting go of the old mapping when the next change (or the new map) arrives can
    // leave the window unmapped, with no taskbar entry: each change waits until the window
    // is back on screen, and maps it once more when it is not.
    if (dpy && !isMinimized()) {
        if (!platform::x11::wait_shown(dpy, winId())) {
            qWarning("LumiVane: window %s did not come back after a flag change; showing it again",
                     label_.c_str());
            hide();
            show();
            (void)platform::x11::wait_shown(dpy, winId());
        }
        if (before) {
            auto now = platform::x11::frame_rect(dpy, winId());
            if (now && (now->x != before->x || now->y != before->y))
                (void)platform::x11::place_frame(dpy, winId(), before->x, before->y);
        }
    }
#endif
    if (flags & Qt::WindowStaysOnTopHint)
        hold_above(this, true);
}

namespace {
// How often, and how many times, the window manager's state is compared with the one the
// page asked for.
constexpr int kStateCheckMs = 250;
constexpr int kStateChecks = 20;
} // namespace

void ShellWindow::follow_page_full_screen(bool on) {
    const bool was = page_full_screen_;
    page_full_screen_ = on;
    if (on) {
        if (!was) {
            maximized_before_full_screen_ = isMaximized() && !isFullScreen();
#ifdef __linux__
            // Qt learns of a state another program gave the window (un-maximised by the
            // user's desktop tools) only when it gets to the window manager's notice: the
            // manager's own state is what the window goes back to.
            Display* dpy = x11_display();
            if (dpy && isVisible() && platform::x11::window_manager_running(dpy)) {
                const auto now = platform::x11::wm_state(dpy, winId());
                if (!now.full_screen)
                    maximized_before_full_screen_ = now.maximized;
            }
#endif
        }
        showFullScreen();
    } else {
        // Full screen is left first (the window manager drops its own state with it),
        // then the window is maximised again.
        showNormal();
        if (maximized_before_full_screen_)
            showMaximized();
    }
    ++full_screen_round_;
    QTimer::singleShot(kStateCheckMs, this, [this, round = full_screen_round_] {
        hold_full_screen(round, kStateChecks);
    });
}

// Qt sends no request when its own idea of the window's state already matches the one asked
// for (an idea that can lag behind the window manager's), and a window manager still busy
// with the last change can let a request go: until the window has the state the page asked
// for, it is asked for again.
void ShellWindow::hold_full_screen(int round, int checks_left) {
#ifdef __linux__
    if (round != full_screen_round_)
        return; // a newer request took over
    Display* dpy = x11_display();
    if (!dpy || !isVisible() || isMinimized() || !platform::x11::window_manager_running(dpy))
        return;
    // Only full screen itself is held: the maximised state that comes back with leaving it
    // is the user's to change at any moment after.
    if (platform::x11::wm_state(dpy, winId()).full_screen == page_full_screen_)
        return;
    if (checks_left <= 0) {
        qWarning("LumiVane: the window manager did not %s full screen",
                 page_full_screen_ ? "enter" : "leave");
        return;
    }
    platform::x11::request_full_screen(dpy, winId(), page_full_screen_);
    QTimer::singleShot(kStateCheckMs, this,
                       [this, round, checks_left] { hold_full_screen(round, checks_left - 1); });
#else
    (void)round;
    (void)checks_left;
#endif
}

namespace {
const char* const kTakeQuery =
    "window.__lumivaneCloseGuard ? window.__lumivaneCloseGuard.take() : ''";
const char* const kStopTake =
    "window.__lumivaneCloseGuard && window.__lumivaneCloseGuard.stopTake()";
constexpr int kPageAnswerMs = 4000;
constexpr int kSavePollMs = 250;
} // namespace

void ShellWindow::closeEvent(QCloseEvent* event) {
    if (label_ != "main" || close_cleared_) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (close_pending_)
        return;
    close_pending_ = true;
    ask_page_before_close();
}

void ShellWindow::ask_page(const QString& query,
                           std::function<void(std::optional<QString>)> answer) {
    auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(answer));
    auto once = [shared](std::optional<QString> value) {
        if (!*shared)
            return;
        auto call = std::move(*shared);
        *shared = nullptr;
        call(std::move(value));
    };
    QPointer<ShellWindow> self(this);
    view_->page()->runJavaScript(query, [self, once](const QVariant& value) {
        if (self)
            once(value.toString());
    });
    QTimer::singleShot(kPageAnswerMs, this, [once] { once(std::nullopt); });
}

void ShellWindow::ask_page_before_close() {
    ask_page(QString::fromUtf8(kTakeQuery), [this](std::optional<QString> take) {
        if (!take || take->isEmpty()) {
            close_now();
            return;
        }
        if (*take == QStringLiteral("saving")) {
            close_when_saved();
            return;
        }
        QMessageBox box(QMessageBox::Warning, windowTitle(), QStringLiteral("A take is recording."),
                        QMessageBox::NoButton, this);
        box.setInformativeText(QStringLiteral(
            "Stop and save it, then close LumiVane? Or keep recording and leave the window open."));
        QPushButton* save =
            box.addButton(QStringLiteral("&Stop, Save and Close"), QMessageBox::AcceptRole);
        QPushButton* keep =
            box.addButton(QStringLiteral("&Keep Recording"), QMessageBox::RejectRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        if (box.clickedButton() != save) {
            close_pending_ = false;
            return;
        }
        view_->page()->runJavaScript(QString::fromUtf8(kStopTake));
        close_when_saved();
    });
}

// Asks again every quarter second until no take is recording or saving, then closes.
void ShellWindow::close_when_saved() {
    ask_page(QString::fromUtf8(kTakeQuery), [this](std::optional<QString> take) {
        if (take && !take->isEmpty()) {
            QTimer::singleShot(kSavePollMs, this, [this] { close_when_saved(); });
            return;
        }
        close_now();
    });
}

void ShellWindow::close_without_asking() {
    close_now();
}

void ShellWindow::close_now() {
    close_pending_ = false;
    close_cleared_ = true;
    if (!close())
        close_cleared_ = false;
}

QtWindowHost::QtWindowHost(Application& app, QWebEngineProfile* profile, GlobalShortcuts& shortcuts)
    : app_(app), profile_(profile), shortcuts_(shortcuts) {}

bool QtWindowHost::on_main_thread() const {
    if (QThread::currentThread() == qApp->thread())
        return true;
    qWarning("LumiVane: a window operation was called off the main thread and refused");
    return false;
}

ShellWindow* QtWindowHost::window(const std::string& label) const {
    if (!on_main_thread())
        return nullptr;
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
}

std::vector<ShellWindow*> QtWindowHost::windows() const {
    std::vector<ShellWindow*> out;
    for (const auto& [label, w] : windows_)
        if (w)
            out.push_back(w.data());
    return out;
}

Result<ShellWindow*> QtWindowHost::need(const std::string& label) const {
    if (!on_main_thread())
        return fail(kOffMainThread);
    if (auto* w = window(label))
        return w;
    return fail("window " + label + " not found");
}

bool QtWindowHost::exists(const std::string& label) const {
    return window(label) != nullptr;
}

std::vector<std::string> QtWindowHost::labels() const {
    std::vector<std::string> out;
    if (!on_main_thread())
        return out;
    for (auto* w : windows())
        out.push_back(w->label());
    return out;
}

Status QtWindowHost::create(const platform::WindowSpec& spec) {
    if (!on_main_thread())
        return fail(kOffMainThread);
    if (exists(spec.label))
        return fail("a window labelled " + spec.label + " already exists");
    auto* w = new ShellWindow(app_, spec, profile_);
    windows_[spec.label] = w;
    if (spec.label == "main") {
        app_.install_menu(*w);
        // The floating prompt shows the main window's stage: it goes when that window goes,
        // so that closing the main window still ends the app.
        QObject::connect(w, &QObject::destroyed, [] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* other = qobject_cast<ShellWindow*>(top);
                if (other && other->label() == app::kFloatingPromptLabel)
                    other->close();
            }
        });
    }
    if (spec.visible) {
        w->show();
        if (spec.focused) {
            w->raise();
            w->activateWindow();
        }
    }
    return {};
}

Status QtWindowHost::show(const std::string& label) {
    ShellWindow* w = TRY(need(label));
    w->show();
    w->raise();
    return {};
}

Status QtWindowHost::hide(const std::string& label) {
    ShellWindow* w = TRY(need(label));
    w->hide();
    return {};
}

Status QtWindowHost::focus(const std::string& label) {
    ShellWindow* w = TRY(need(label));
    w->raise();
    w->activateWindow();
    return {};
}

Status QtWindowHost::close(const std::string& label) {
    ShellWindow* w = TRY(need(label));
    w->close_without_asking();
    windows_.erase(label);
    return {};
}

Result<bool> QtWindowHost::is_visible(const std::string& label) const {
    ShellWindow* w = TRY(need(label));
    return w->isVisible();
}

Result<double> QtWindowHost::scale_factor(const std::string& label) const {
    ShellWindow* w = TRY(need(label));
    return w->devicePixelRatioF();
}

Result<Point> QtWindowHost::outer_position(const std::string& label) const {
    ShellWindow* w = TRY(need(label));
#ifdef __linux__
    // The frame as the window manager has it: Qt's own idea of its margins lags behind a
    // flag change.
    if (Display* dpy = x11_display(); dpy && w->isVisible() && !w->isMinimized()) {
        if (platform::x11::wait_shown(dpy, w->winId())) {
            if (auto r = platform::x11::frame_rect(dpy, w->winId()))
                return Point{r->x, r->y};
        }
    }
#endif
    double s = w->devicePixelRatioF();
    QPoint p = w->frameGeometry().topLeft();
    return Point{int(std::lround(p.x() * s)), int(std::lround(p.y() * s))};
}

Result<Extent> QtWindowHost::inner_size(const std::string& label) const {
    ShellWindow* w = TRY(need(label));
    double s = w->devicePixelRatioF();
    return Extent{unsigned(std::lround(w->width() * s)), unsigned(std::lround(w->height() * s))};
}

Status QtWindowHost::set_position(const std::string& label, Point physical) {
    ShellWindow* w = TRY(need(label));
    double s = w->devicePixelRatioF();
    // The position is the frame's. Qt places a shown window by the frame margins it last
    // saw, which are stale right after a flag change gave the window a new frame (or took
    // it away): on X the window manager is asked to put the frame there instead.
#ifdef __linux__
    if (Display* dpy = x11_display(); dpy && w->isVisible() && !w->isMinimized()) {
        TRY(platform::x11::place_frame(dpy, w->winId(), physical.x, physical.y));
        return {};
    }
    // Hidden: the client goes there for now (its frame is placed once it is shown). A
    // frame-inclusive move would let Qt shift the window again when the frame's extents
    // arrive, after the frame was placed.
    if (x11_display() && w->windowHandle()) {
        w->windowHandle()->setPosition(int(std::lround(physical.x / s)),
                                       int(std::lround(physical.y / s)));
        return {};
    }
#endif
    w->move(int(std::lround(physical.x / s)), int(std::lround(physical.y / s)));
    return {};
}

Status QtWindowHost::set_size(const std::string& label, Extent physical) {
    ShellWindow* w = TRY(need(label));
    double s = w->devicePixelRatioF();
    const QSize size(int(std::lround(physical.width / s)), int(std::lround(physical.height / s)));
    // A window that is not resizable has its size pinned: the new size becomes the pin.
    if (w->minimumSize() == w->maximumSize())
        w->setFixedSize(size);
    else
        w->resize(size);
    return {};
}

namespace {
Monitor monitor_of(QScreen* screen) {
    double s = screen->devicePixelRatio();
    QRect g = screen->geometry();
    return Monitor{
        screen->name().toStdString(),
        Point{int(std::lround(g.x() * s)), int(std::lround(g.y() * s))},
        Extent{unsigned(std::lround(g.width() * s)), unsigned(std::lround(g.height() * s))}, s};
}
} // namespace

Result<std::optional<Monitor>> QtWindowHost::current_monitor(const std::string& label) const {
    ShellWindow* w = TRY(need(label));
    QScreen* screen = w->screen();
    if (!screen)
        return std::optional<Monitor>{};
    return std::optional<Monitor>(monitor_of(screen));
}

Result<std::optional<Monitor>> QtWindowHost::primary_monitor() const {
    if (!on_main_thread())
        return fail(kOffMainThread);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::optional<Monitor>{};
    return std::optional<Monitor>(monitor_of(screen));
}

std::vector<Monitor> QtWindowHost::monitors() const {
    std::vector<Monitor> out;
    if (!on_main_thread())
        return out;
    for (QScreen* s : QGuiApplication::screens())
        out.push_back(monitor_of(s));
    return out;
}

Status QtWindowHost::set_decorations(const std::string& label, bool on) {
    ShellWindow* w = TRY(need(label));
    if (on)
        w->change_flags({}, Qt::FramelessWindowHint);
    else
        w->change_flags(Qt::FramelessWindowHint, {});
    return {};
}

Status QtWindowHost::set_always_on_top(const std::string& label, bool on) {
    ShellWindow* w = TRY(need(label));
    if (on)
        w->change_flags(Qt::WindowStaysOnTopHint, {});
    else
        w->change_flags({}, Qt::WindowStaysOnTopHint);
    hold_above(w, on);
    return {};
}

Result<bool> QtWindowHost::is_always_on_top(const std::string& label) const {
    ShellWindow* w = TRY(need(label));
    return bool(w->windowFlags() & Qt::WindowStaysOnTopHint);
}

Result<bool> QtWindowHost::is_maximized(const std::string& label) const {
    ShellWindow* w = TRY(need(label));
    return w->isMaximized();
}

Status QtWindowHost::set_maximized(const std::string& label, bool on) {
    ShellWindow* w = TRY(need(label));
    if (on)
        w->showMaximized();
    else if (w->isMaximized())
        w->showNormal();
    return {};
}

Status QtWindowHost::set_resizable(const std::string& label, bool on) {
    ShellWindow* w = TRY(need(label));
    if (on) {
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        w->setFixedSize(w->size());
    }
    return {};
}

Status QtWindowHost::set_min_size(const std::string& label, std::optional<Extent> logical) {
    ShellWindow* w = TRY(need(label));
    if (logical)
        w->setMinimumSize(int(logical->width), int(logical->height));
    else
        w->setMinimumSize(0, 0);
    return {};
}

Status QtWindowHost::set_ignore_mouse(const std::string& label, bool ignore) {
    ShellWindow* w = TRY(need(label));
    if (ignore)
        w->change_flags(Qt::WindowTransparentForInput, {});
    else
        w->change_flags({}, Qt::WindowTransparentForInput);
    return {};
}

Status QtWindowHost::start_drag(const std::string& label) {
    ShellWindow* w = TRY(need(label));
    QWindow* handle = w->windowHandle();
    if (!handle || !handle->startSystemMove())
        return fail("the window system refused to move the window");
    return {};
}

void QtWindowHost::set_sidecar_chrome(const std::string& label, bool sidecar) {
    // The docked ribbon has no title bar; the full window gets its standard frame back.
    auto* w = window(label);
    if (!w)
        return;
    if (sidecar)
        w->change_flags(Qt::FramelessWindowHint, {});
    else
        w->change_flags({}, Qt::FramelessWindowHint);
}

void QtWindowHost::set_window_buttons_visible(const std::string& label, bool visible) {
    auto* w = window(label);
    if (!w)
        return;
    const Qt::WindowFlags buttons =
        Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    if (visible)
        w->change_flags(buttons, Qt::CustomizeWindowHint);
    else
        w->change_flags(Qt::CustomizeWindowHint | Qt::WindowTitleHint, buttons);
}

void QtWindowHost::set_accepts_first_mouse(const std::string& label) {
    // X11 delivers the first click into an inactive window to that window, so there
    // is nothing to install; the window only must not refuse focus.
    auto* w = window(label);
    if (w)
        w->change_flags({}, Qt::WindowDoesNotAcceptFocus);
}

bool QtWindowHost::order_front_without_focus(const std::string& label) {
    auto* w = window(label);
    if (!w)
        return false;
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->change_flags(Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus, {});
    w->show();
    w->raise();
    return true;
}

void QtWindowHost::run_on_ui(std::function<void()> task) {
    if (QThread::currentThread() == qApp->thread())
        task();
    else
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

Status QtWindowHost::register_shortcut(const std::string& accelerator,
                                       std::function<void()> handler) {
    if (!on_main_thread())
        return fail(kOffMainThread);
    return shortcuts_.add(accelerator, std::move(handler));
}

Status QtWindowHost::unregister_shortcut(const std::string& accelerator) {
    if (!on_main_thread())
        return fail(kOffMainThread);
    return shortcuts_.remove(accelerator);
}

Status QtWindowHost::choose_save_file(const std::string& label,
                                      const platform::SaveFileRequest& request, SaveFileDone done) {
    if (!on_main_thread())
        return fail(kOffMainThread);
    QPointer<ShellWindow> parent = TRY(need(label));
    // From the event loop itself, not from inside the call that asked.
    QMetaObject::invokeMethod(
        qApp,
        [parent, request, done = std::move(done)] {
            QFileDialog dialog(parent.data(), QString::fromStdString(request.title),
                               QString::fromStdString(request.folder));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            const QString suffix = QString::fromStdString(request.suffix);
            if (!suffix.isEmpty()) {
                dialog.setNameFilter(
                    QStringLiteral("%1 (*.%2)").arg(QString::fromStdString(request.kind), suffix));
                // A name typed without it gets it.
                dialog.setDefaultSuffix(suffix);
            }
            // (Replacing a file that is there is asked about by the dialog itself.)
            dialog.selectFile(QString::fromStdString(request.name));
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                done(std::nullopt);
            else
                done(dialog.selectedFiles().first().toStdString());
        },
        Qt::QueuedConnection);
    return {};
}

} // namespace lumivane::shell
