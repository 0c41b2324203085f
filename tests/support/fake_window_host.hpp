/*
 * Keeps each window as a Window record in a map keyed by label and implements WindowHost by
 * editing those records. Every change to an existing window goes through with(): it logs
 * "op:label" into calls, fails if the operation's name is in failing, fails if the label is
 * unknown, and only then applies the change. create() and register_shortcut() go through check()
 * alone, and some queries consult failing directly by name. Tasks posted from other threads are
 * queued until the test calls run_posted(). The public fields let a test set up and inspect state
 * directly, and only posted is guarded by a mutex.
 */
#pragma once
// An in-memory WindowHost: windows are records, every call is logged, and any
// operation can be made to fail.
#include "platform/window_host.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumivane::test {

class FakeWindowHost : public platform::WindowHost {
  public:
    // A window's state as the setters leave it. The defaults describe a window that is visible,
    // decorated, resizable and not focused.
    struct Window {
        platform::WindowSpec spec;
        bool visible = true;
        bool focused = false;
        bool decorations = true;
        bool always_on_top = false;
        bool maximized = false;
        bool resizable = true;
        bool ignore_mouse = false;
        bool sidecar_chrome = false;
        bool buttons_visible = true;
        bool accepts_first_mouse = false;
        std::optional<platform::Extent> min_size;
        platform::Point position;
        platform::Extent size;
    };

    // Keyed by label; std::map keeps the output of labels() in sorted order.
    std::map<std::string, Window> windows;
    // Starts with one 2560x1600 monitor at the origin with scale 1.0. current_monitor,
    // primary_monitor and scale_factor all read its first entry.
    std::vector<platform::Monitor> displays{{"fake", {0, 0}, {2560, 1600}, 1.0}};
    std::set<std::string> failing;  // operation names that fail ("set_size", ...)
    std::vector<std::string> calls; // "op:label"
    // Registered handlers by accelerator; a test fires one by calling it from here.
    std::map<std::string, std::function<void()>> shortcuts;
    std::set<std::string> held_shortcuts; // accelerators another program has taken
    // When set, current_monitor and primary_monitor report no monitor instead of failing.
    bool no_monitor = false;
    std::mutex posted_mutex;
    std::vector<std::function<void()>> posted;

    // Adds or replaces a record directly, without logging or failure checks, unlike create(). The
    // returned reference into the map stays valid until that label is erased.
    Window& add(const std::string& label, platform::Point pos = {},
                platform::Extent size = {1360, 860}) {
        Window w;
        w.spec.label = label;
        w.position = pos;
        w.size = size;
        return windows[label] = w;
    }

    bool exists(const std::string& l) const override { return windows.count(l) > 0; }
    std::vector<std::string> labels() const override {
        std::vector<std::string> out;
        for (const auto& [l, w] : windows)
            out.push_back(l);
        return out;
    }
    // Unlike add(), this copies visibility, focus and size from the spec. The position is taken
    // only when both x and y are given; otherwise it keeps the default Point. A window with the
    // same label is overwritten.
    Status create(const platform::WindowSpec& spec) override {
        if (auto f = check("create", spec.label); !f)
            return f;
        Window w;
        w.spec = spec;
        w.visible = spec.visible;
        w.focused = spec.focused;
        w.size = {unsigned(spec.width), unsigned(spec.height)};
        if (spec.x && spec.y)
            w.position = {int(*spec.x), int(*spec.y)};
        windows[spec.label] = w;
        return {};
    }
    Status show(const std::string& l) override {
        return with(l, "show", [](Window& w) { w.visible = true; });
    }
    Status hide(const std::string& l) override {
        return with(l, "hide", [](Window& w) { w.visible = false; });
    }
    Status focus(const std::string& l) override {
        return with(l, "focus", [](Window& w) { w.focused = true; });
    }
    // The record is erased only after with() succeeds, so a failing close leaves the window in
    // place while still logging the call.
    Status close(const std::string& l) override {
        auto r = with(l, "close", [](Window&) {});
        if (r)
            windows.erase(l);
        return r;
    }
    // failing is checked before the window's existence, so an injected failure shows even for an
    // unknown label. These queries are not logged in calls.
    Result<bool> is_visible(const std::string& l) const override {
        if (failing.count("is_visible"))
            return fail("is_visible failed");
        auto it = windows.find(l);
        if (it == windows.end())
            return fail("window not found");
        return it->second.visible;
    }
    Result<platform::Point> outer_position(const std::string& l) const override {
        if (failing.count("outer_position"))
            return fail("outer_position failed");
        auto it = windows.find(l);
        if (it == windows.end())
            return fail("window not found");
        return it->second.position;
    }
    Result<platform::Extent> inner_size(const std::string& l) const override {
        if (failing.count("inner_size"))
            return fail("inner_size failed");
        auto it = windows.find(l);
        if (it == windows.end())
            return fail("window not found");
        return it->second.size;
    }
    Status set_position(const std::string& l, platform::Point p) override {
        return with(l, "set_position", [p](Window& w) { w.position = p; });
    }
    Status set_size(const std::string& l, platform::Extent s) override {
        return with(l, "set_size", [s](Window& w) { w.size = s; });
    }
    Result<double> scale_factor(const std::string&) const override {
        return displays.front().scale;
    }
    // Ignores the label: every window is reported as being on the first display.
    Result<std::optional<platform::Monitor>> current_monitor(const std::string& l) const override {
        if (failing.count("current_monitor"))
            return fail("monitor query failed");
        if (no_monitor || displays.empty())
            return std::optional<platform::Monitor>{};
        return std::optional<platform::Monitor>(displays.front());
    }
    Result<std::optional<platform::Monitor>> primary_monitor() const override {
        // Gives the same answer as current_monitor, including its failure when "current_monitor"
        // is in failing.
        return current_monitor("");
    }
    std::vector<platform::Monitor> monitors() const override { return displays; }
    Status set_decorations(const std::string& l, bool on) override {
        return with(l, "set_decorations", [on](Window& w) { w.decorations = on; });
    }
    Status set_always_on_top(const std::string& l, bool on) override {
        return with(l, "set_always_on_top", [on](Window& w) { w.always_on_top = on; });
    }
    // Unlike the setters, this is not logged and is not affected by failing.
    Result<bool> is_always_on_top(const std::string& l) const override {
        auto it = windows.find(l);
        if (it == windows.end())
            return fail("window " + l + " not found");
        return it->second.always_on_top;
    }
    Result<bool> is_maximized(const std::string& l) const override {
        auto it = windows.find(l);
        if (it == windows.end())
            return fail("window " + l + " not found");
        return it->second.maximized;
    }
    Status set_maximized(const std::string& l, bool on) override {
        return with(l, "set_maximized", [on](Window& w) { w.maximized = on; });
    }
    Status set_resizable(const std::string& l, bool on) override {
        return with(l, "set_resizable", [on](Window& w) { w.resizable = on; });
    }
    Status set_min_size(const std::string& l, std::optional<platform::Extent> s) override {
        return with(l, "set_min_size", [s](Window& w) { w.min_size = s; });
    }
    Status set_ignore_mouse(const std::string& l, bool on) override {
        return with(l, "set_ignore_mouse", [on](Window& w) { w.ignore_mouse = on; });
    }
    Status start_drag(const std::string& l) override {
        return with(l, "start_drag", [](Window&) {});
    }
    // The interface gives these three no result, so a failure shows only in calls and in the
    // unchanged record.
    void set_sidecar_chrome(const std::string& l, bool on) override {
        (void)with(l, "set_sidecar_chrome", [on](Window& w) { w.sidecar_chrome = on; });
    }
    void set_window_buttons_visible(const std::string& l, bool on) override {
        (void)with(l, "set_window_buttons_visible", [on](Window& w) { w.buttons_visible = on; });
    }
    void set_accepts_first_mouse(const std::string& l) override {
        (void)with(l, "set_accepts_first_mouse", [](Window& w) { w.accepts_first_mouse = true; });
    }
    // Shows the window and makes it ignore the mouse without setting focused. Returns false on an
    // injected failure or an unknown label.
    bool order_front_without_focus(const std::string& l) override {
        return with(l, "order_front_without_focus",
                    [](Window& w) {
                        w.visible = true;
                        w.ignore_mouse = true;
                    })
            .has_value();
    }
    // Tasks from other threads wait here until the test runs them on its own thread.
    void run_on_ui(std::function<void()> task) override {
        std::lock_guard lock(posted_mutex);
        posted.push_back(std::move(task));
    }
    // Swaps the queue out under the lock and runs the tasks without it, so a task that posts again
    // is queued for the next call instead of deadlocking. Returns how many tasks ran.
    std::size_t run_posted() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(posted_mutex);
            tasks.swap(posted);
        }
        for (auto& task : tasks)
            task();
        return tasks.size();
    }
    // Logs the call and checks failing first, then refuses the accelerator if it is in
    // held_shortcuts. Registering the same accelerator again replaces its handler.
    Status register_shortcut(const std::string& acc, std::function<void()> h) override {
        if (auto f = check("register_shortcut", acc); !f)
            return f;
        if (held_shortcuts.count(acc))
            return fail("another program holds " + acc);
        shortcuts[acc] = std::move(h);
        return {};
    }
    // Always logged and always succeeds, even for an accelerator that was never registered;
    // failing is not consulted.
    Status unregister_shortcut(const std::string& acc) override {
        calls.push_back("unregister_shortcut:" + acc);
        shortcuts.erase(acc);
        return {};
    }

  private:
    // Logs before it tests failing, so calls that fail still appear in calls.
    Status check(const std::string& op, const std::string& label) {
        calls.push_back(op + ":" + label);
        if (failing.count(op))
            return fail(op + " failed");
        return {};
    }
    // The order is log, injected failure, then lookup. For example, set_size on a missing "main"
    // logs "set_size:main" and fails with "window main not found".
    template <typename F> Status with(const std::string& l, const std::string& op, F f) {
        if (auto c = check(op, l); !c)
            return c;
        auto it = windows.find(l);
        if (it == windows.end())
            return fail("window " + l + " not found");
        f(it->second);
        return {};
    }
};

} // namespace lumivane::test
