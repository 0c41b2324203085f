#pragma once
// Windows by label, seen by the subsystems without any GUI toolkit. The shell
// implements it with real windows; tests use FakeWindowHost; the command-line
// invocation uses HeadlessWindowHost (no windows at all).
#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::platform {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Extent {
    unsigned width = 0;
    unsigned height = 0;
    bool operator==(const Extent&) const = default;
};

// A display: position and size in physical pixels, and its scale factor.
struct Monitor {
    std::string name;
    Point position;
    Extent size;
    double scale = 1.0;
};

// How to create a window from a page of the embedded frontend. Sizes are logical pixels.
struct WindowSpec {
    std::string label;
    std::string page = "index.html";
    std::string title = "LumiVane";
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height;
    std::optional<double> x, y; // logical position; none = window system places it
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool skip_taskbar = false;
    bool shadow = true;
};

// What a save dialog offers: its title, the folder it opens in, the name it offers and
// the one kind of file it saves ("MP4 video", "mp4").
struct SaveFileRequest {
    std::string title;
    std::string folder;
    std::string name;
    std::string kind;
    std::string suffix;
};

// Threads: the main (GUI) thread only. Commands that run on workers get no window host;
// the Qt host refuses a call from any other thread ("window operations run on the main
// thread only", or nothing found / nothing done for the calls that report nothing).
class WindowHost {
  public:
    virtual ~WindowHost() = default;

    virtual bool exists(const std::string& label) const = 0;
    virtual std::vector<std::string> labels() const = 0;
    virtual Status create(const WindowSpec& spec) = 0;
    virtual Status show(const std::string& label) = 0;
    virtual Status hide(const std::string& label) = 0;
    virtual Status focus(const std::string& label) = 0;
    virtual Status close(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) const = 0;

    // Geometry in physical pixels.
    virtual Result<Point> outer_position(const std::string& label) const = 0;
    virtual Result<Extent> inner_size(const std::string& label) const = 0;
    virtual Status set_position(const std::string& label, Point physical) = 0;
    virtual Status set_size(const std::string& label, Extent physical) = 0;
    virtual Result<double> scale_factor(const std::string& label) const = 0;
    // The display the window is on; nullopt when none can be found.
    virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) const = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
    virtual std::vector<Monitor> monitors() const = 0;

    virtual Status set_decorations(const std::string& label, bool on) = 0;
    virtual Status set_always_on_top(const std::string& label, bool on) = 0;
    virtual Result<bool> is_always_on_top(const std::string& label) const = 0;
    virtual Result<bool> is_maximized(const std::string& label) const = 0;
    virtual Status set_maximized(const std::string& label, bool on) = 0;
    virtual Status set_resizable(const std::string& label, bool on) = 0;
    // Logical pixels; nullopt removes the minimum size.
    virtual Status set_min_size(const std::string& label, std::optional<Extent> logical) = 0;
    virtual Status set_ignore_mouse(const std::string& label, bool ignore) = 0;
    virtual Status start_drag(const std::string& label) = 0;

    // Native chrome. These report nothing: a window that cannot take them is left as it is.
    virtual void set_sidecar_chrome(const std::string& label, bool sidecar) = 0;
    virtual void set_window_buttons_visible(const std::string& label, bool visible) = 0;
    virtual void set_accepts_first_mouse(const std::string& label) = 0;
    // Brings the window to the front without activating the application or taking
    // keyboard focus, letting clicks pass through. False when the window system
    // offers no such operation (the caller then falls back to show()).
    virtual bool order_front_without_focus(const std::string& label) = 0;

    // Runs a task on the thread that owns the windows (for background threads that
    // move a window). By default the task runs at once, on the calling thread.
    virtual void run_on_ui(std::function<void()> task) { task(); }

    // Global keyboard shortcuts by accelerator text ("CommandOrControl+Shift+B").
    virtual Status register_shortcut(const std::string& accelerator,
                                     std::function<void()> handler) = 0;
    virtual Status unregister_shortcut(const std::string& accelerator) = 0;

    // Asks where to save a file, in a dialog over the window: opened in `request.folder`
    // with `request.name` offered. The dialog opens once the caller has returned (the
    // call may come from inside the web engine's own work, which must not wait on a
    // dialog); `done` gets the chosen path, where a file that is there already was agreed
    // to be replaced, or nullopt when the user cancelled.
    using SaveFileDone = std::function<void(std::optional<std::string>)>;
    virtual Status choose_save_file(const std::string& label, const SaveFileRequest& request,
                                    SaveFileDone done) {
        (void)label;
        (void)request;
        (void)done;
        return fail(std::string("Choosing where to save needs the desktop app."));
    }
};

// No windows at all: every window operation reports that the window is missing.
class HeadlessWindowHost : public WindowHost {
  public:
    bool exists(const std::string&) const override { return false; }
    std::vector<std::string> labels() const override { return {}; }
    Status create(const WindowSpec& spec) override;
    Status show(const std::string& l) override { return missing(l); }
    Status hide(const std::string& l) override { return missing(l); }
    Status focus(const std::string& l) override { return missing(l); }
    Status close(const std::string& l) override { return missing(l); }
    Result<bool> is_visible(const std::string& l) const override { return fail(missing_text(l)); }
    Result<Point> outer_position(const std::string& l) const override {
        return fail(missing_text(l));
    }
    Result<Extent> inner_size(const std::string& l) const override { return fail(missing_text(l)); }
    Status set_position(const std::string& l, Point) override { return missing(l); }
    Status set_size(const std::string& l, Extent) override { return missing(l); }
    Result<double> scale_factor(const std::string& l) const override {
        return fail(missing_text(l));
    }
    Result<std::optional<Monitor>> current_monitor(const std::string& l) const override {
        return fail(missing_text(l));
    }
    Result<std::optional<Monitor>> primary_monitor() const override { return std::nullopt; }
    std::vector<Monitor> monitors() const override { return {}; }
    Status set_decorations(const std::string& l, bool) override { return missing(l); }
    Status set_always_on_top(const std::string& l, bool) override { return missing(l); }
    Result<bool> is_always_on_top(const std::string& l) const override {
        return fail(missing_text(l));
    }
    Result<bool> is_maximized(const std::string& l) const override { return fail(missing_text(l)); }
    Status set_maximized(const std::string& l, bool) override { return missing(l); }
    Status set_resizable(const std::string& l, bool) override { return missing(l); }
    Status set_min_size(const std::string& l, std::optional<Extent>) override { return missing(l); }
    Status set_ignore_mouse(const std::string& l, bool) override { return missing(l); }
    Status start_drag(const std::string& l) override { return missing(l); }
    void set_sidecar_chrome(const std::string&, bool) override {}
    void set_window_buttons_visible(const std::string&, bool) override {}
    void set_accepts_first_mouse(const std::string&) override {}
    bool order_front_without_focus(const std::string&) override { return false; }
    Status register_shortcut(const std::string&, std::function<void()>) override;
    Status unregister_shortcut(const std::string&) override { return {}; }

  private:
    static std::string missing_text(const std::string& label) {
        return "window " + label + " not found";
    }
    static Status missing(const std::string& label) { return fail(missing_text(label)); }
};

} // namespace lumivane::platform
