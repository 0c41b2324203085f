#pragma once
// Real windows: one QMainWindow with a web view per label.
#include "platform/window_host.hpp"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

class QWebEngineView;
class QWebEngineProfile;
class QWebChannel;

namespace lumivane::shell {

class Application;
class Bridge;
class GlobalShortcuts;

class ShellWindow : public QMainWindow {
    Q_OBJECT
  public:
    ShellWindow(Application& app, const platform::WindowSpec& spec, QWebEngineProfile* profile);
    const std::string& label() const { return label_; }
    Bridge* bridge() const { return bridge_; }
    QWebEngineView* view() const { return view_; }
    // Changes window flags, keeping the window shown if it was.
    void change_flags(Qt::WindowFlags set, Qt::WindowFlags clear);
    // Closes without asking the page (the app itself closing the window).
    void close_without_asking();

  protected:
    // The main window never closes on a take that is recording or saving: it asks
    // whether to stop and save it, and closes once the take is saved.
    void closeEvent(QCloseEvent* event) override;

  private:
    void ask_page_before_close();
    void close_when_saved();
    void close_now();
    // Runs `query` in the page; `answer` gets its string result, or nullopt when the page
    // did not answer within a few seconds (a page that hangs never keeps the window open).
    void ask_page(const QString& query, std::function<void(std::optional<QString>)> answer);

    bool close_cleared_ = false; // the next close event closes
    bool close_pending_ = false; // a close waits for the page's answer or the save
    std::string label_;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    Bridge* bridge_ = nullptr;
    // A page's full-screen request (the prompt-only view) makes the window full screen;
    // leaving it gives the window back the state it had before (maximised stays
    // maximised), which showFullScreen() itself forgets.
    void follow_page_full_screen(bool on);
    void hold_full_screen(int round, int checks_left);
    bool page_full_screen_ = false;
    bool maximized_before_full_screen_ = false;
    int full_screen_round_ = 0;
};

class QtWindowHost : public platform::WindowHost {
  public:
    QtWindowHost(Application& app, QWebEngineProfile* profile, GlobalShortcuts& shortcuts);
    ShellWindow* window(const std::string& label) const;
    std::vector<ShellWindow*> windows() const;

    bool exists(const std::string& label) const override;
    std::vector<std::string> labels() const override;
    Status create(const platform::WindowSpec& spec) override;
    Status show(const std::string& label) override;
    Status hide(const std::string& label) override;
    Status focus(const std::string& label) override;
    Status close(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) const override;
    Result<platform::Point> outer_position(const std::string& label) const override;
    Result<platform::Extent> inner_size(const std::string& label) const override;
    Status set_position(const std::string& label, platform::Point physical) override;
    Status set_size(const std::string& label, platform::Extent physical) override;
    Result<double> scale_factor(const std::string& label) const override;
    Result<std::optional<platform::Monitor>>
    current_monitor(const std::string& label) const override;
    Result<std::optional<platform::Monitor>> primary_monitor() const override;
    std::vector<platform::Monitor> monitors() const override;
    Status set_decorations(const std::string& label, bool on) override;
    Status set_always_on_top(const std::string& label, bool on) override;
    Result<bool> is_always_on_top(const std::string& label) const override;
    Result<bool> is_maximized(const std::string& label) const override;
    Status set_maximized(const std::string& label, bool on) override;
    Status set_resizable(const std::string& label, bool on) override;
    Status set_min_size(const std::string& label, std::optional<platform::Extent> logical) override;
    Status set_ignore_mouse(const std::string& label, bool ignore) override;
    Status start_drag(const std::string& label) override;
    void set_sidecar_chrome(const std::string& label, bool sidecar) override;
    void set_window_buttons_visible(const std::string& label, bool visible) override;
    void set_accepts_first_mouse(const std::string& label) override;
    bool order_front_without_focus(const std::string& label) override;
    void run_on_ui(std::function<void()> task) override;
    Status register_shortcut(const std::string& accelerator,
                             std::function<void()> handler) override;
    Status unregister_shortcut(const std::string& accelerator) override;
    Status choose_save_file(const std::string& label, const platform::SaveFileRequest& request,
                            SaveFileDone done) override;

  private:
    // True on the GUI thread; elsewhere warns, and the caller refuses the operation.
    bool on_main_thread() const;
    Result<ShellWindow*> need(const std::string& label) const;
    Application& app_;
    QWebEngineProfile* profile_;
    GlobalShortcuts& shortcuts_;
    std::map<std::string, QPointer<ShellWindow>> windows_;
};

} // namespace lumivane::shell
