// Slide keys on a real X server: each test binary starts its own Xvfb, opens small
// windows that record the key presses they receive, and drives the Linux services.
#include "core/files.hpp"
#include "core/process.hpp"
#include "platform/linux/app_scripting.hpp"
#include "platform/linux/key_synth.hpp"
#include "presenting/navigation.hpp"
#include "support/xvfb_server.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumivane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A mapped top-level window on its own connection that records key presses.
class KeyWindow {
  public:
    // Each window opens its own display connection, so its key events queue apart from every other
    // window's.
    KeyWindow(const std::string& instance, const std::string& klass, const std::string& title,
              std::optional<long> pid = std::nullopt) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_)
            throw std::runtime_error("cannot open the test display");
        Window root = DefaultRootWindow(dpy_);
        win_ = XCreateSimpleWindow(dpy_, root, 10, 10, 200, 120, 0, 0, 0);
        // An empty class leaves WM_CLASS unset, which the name-resolution test relies on.
        if (!klass.empty()) {
            XClassHint hint;
            hint.res_name = const_cast<char*>(instance.c_str());
            hint.res_class = const_cast<char*>(klass.c_str());
            XSetClassHint(dpy_, win_, &hint);
        }
        XStoreName(dpy_, win_, title.c_str());
        if (pid) {
            Atom a = XInternAtom(dpy_, "_NET_WM_PID", False);
            unsigned long value = static_cast<unsigned long>(*pid);
            // Format 32 properties are passed to Xlib as an array of long, hence the unsigned
            // long.
            XChangeProperty(dpy_, win_, a, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
        }
        XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(dpy_, win_);
        // The window is not waited on until MapNotify, and setting input focus on a window that is
        // not yet viewable fails with BadMatch.
        XEvent ev;
        do
            XNextEvent(dpy_, &ev);
        while (ev.type != MapNotify);
        XSync(dpy_, False);
    }
    // The window is destroyed before its connection is closed.
    ~KeyWindow() {
        XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    // The char pointers refer to the strings in argv, which live until the function returns, after
    // XSync has sent WM_COMMAND.
    void set_command(std::vector<std::string> argv) {
        std::vector<char*> items;
        for (auto& a : argv)
            items.push_back(a.data());
        XSetCommand(dpy_, win_, items.data(), static_cast<int>(items.size()));
        XSync(dpy_, False);
    }
    void focus() {
        // CurrentTime and XSync make the focus change take effect before the navigation call that
        // follows.
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    // This asks the server, so it sees focus moves made over other connections.
    bool has_focus() {
        Window f = None;
        int revert = 0;
        XGetInputFocus(dpy_, &f, &revert);
        return f == win_;
    }
    // "Right", "ctrl+Next", ... for every non-modifier key press that arrived within the wait.
    std::vector<std::string> presses(std::chrono::milliseconds wait = 500ms) {
        std::vector<std::string> out;
        auto until = std::chrono::steady_clock::now() + wait;
        // This always runs for the whole wait, so presses that arrive late are still collected and
        // stray extra presses are caught.
        while (std::chrono::steady_clock::now() < until) {
            // XSync flushes and pulls in events the server has already queued for this connection.
            XSync(dpy_, False);
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type != KeyPress)
                    continue;
                // Index 0 gives the unshifted keysym, so a shifted j is reported as "shift+j" and
                // not "J".
                KeySym sym = XLookupKeysym(&ev.xkey, 0);
                // Presses of Control or Shift themselves are skipped, so a chord shows up as one
                // entry such as "ctrl+Next".
                if (IsModifierKey(sym))
                    continue;
                std::string text;
                if (ev.xkey.state & ControlMask)
                    text += "ctrl+";
                if (ev.xkey.state & ShiftMask)
                    text += "shift+";
                const char* name = XKeysymToString(sym);
                out.push_back(text + (name ? name : "?"));
            }
            std::this_thread::sleep_for(20ms);
        }
        return out;
    }

  private:
    Display* dpy_ = nullptr;
    Window win_ = 0;
};

class X11NavigationTest : public ::testing::Test {
  protected:
    // Every test needs the shared Xvfb server and creates a fresh XvfbDisplay for itself.
    void SetUp() override {
        auto& server = test::XvfbServer::instance();
        ASSERT_TRUE(server.ready()) << server.error();
        display_.emplace();
        // The services hold pointers to the fixture's own key synthesizer and scripting members,
        // which live as long as the fixture.
        services_.keys = &keys_;
        services_.scripting = &scripting_;
        // A short settle delay keeps the tests fast.
        scripting_.settle = 20ms;
    }
    // The display is released here, before the fixture's members are destroyed.
    void TearDown() override { display_.reset(); }
    std::optional<test::XvfbDisplay> display_;
    linux_x11::LinuxKeySynth keys_;
    linux_x11::LinuxAppScripting scripting_;
    Services services_;
};

TEST_F(X11NavigationTest, FrontmostTargetPressesArrowsInTheFocusedWindow) {
    // The focused window must receive Right then Left, and the other window must receive nothing.
    KeyWindow focused("viewer", "Viewer", "Focused");
    KeyWindow other("other", "Other", "Other");
    focused.focus();
    ASSERT_TRUE(presenting::execute_system_slide_navigation(services_, "NEXT", "frontmost"));
    ASSERT_TRUE(presenting::execute_system_slide_navigation(services_, "PREV", "frontmost"));
    EXPECT_EQ(focused.presses(), (std::vector<std::string>{"Right", "Left"}));
    EXPECT_TRUE(other.presses(100ms).empty());
}

TEST_F(X11NavigationTest, NoArrowWhenLumiVaneItselfIsInFront) {
    // A window of this very process stands for LumiVane's own window.
    KeyWindow own("lumivane", "LumiVane", "LumiVane", static_cast<long>(::getpid()));
    own.focus();
    EXPECT_TRUE(scripting_.frontmost_is_self());
    ASSERT_TRUE(presenting::execute_system_slide_navigation(services_, "NEXT", "frontmost"));
    EXPECT_TRUE(own.presses(300ms).empty());

    // The parent's pid marks a window that belongs to another process, so that window does get the
    // arrow.
    KeyWindow other("viewer", "Viewer", "Viewer", static_cast<long>(::getppid()));
    other.focus();
    EXPECT_FALSE(scripting_.frontmost_is_self());
    ASSERT_TRUE(presenting::execute_system_slide_navigation(services_, "NEXT", "frontmost"));
    EXPECT_EQ(other.presses(), (std::vector<std::string>{"Right"}));
}

TEST_F(X11NavigationTest, EachPresentationEntryDrivesItsOwnProgram) {
    // Both programs are open; each entry moves its own and leaves the other alone, even
    // when the other is in front.
    KeyWindow impress("libreoffice", "libreoffice-impress", "talk.odp - LibreOffice Impress");
    KeyWindow ppt("powerpnt", "Wine", "deck.pptx - PowerPoint");
    struct Case {
        const char* target;
        const char* command;
        KeyWindow* driven;
        KeyWindow* other;
        const char* key;
    };
    // The "keynote" entry drives the Impress window, chosen by class, and the "powerpoint" entry
    // drives the Wine window with "PowerPoint" in its title.
    const Case cases[] = {
        {"keynote", "NEXT", &impress, &ppt, "Right"},
        {"powerpoint", "NEXT", &ppt, &impress, "Right"},
        {"keynote", "PREV", &impress, &ppt, "Left"},
        {"powerpoint", "PREV", &ppt, &impress, "Left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.command);
        // Focusing the other program first shows that the driven window is found and focused, not
        // merely the one already in front.
        c.other->focus();
        ASSERT_TRUE(presenting::execute_system_slide_navigation(services_, c.command, c.target));
        EXPECT_TRUE(c.driven->has_focus());
        EXPECT_EQ(c.driven->presses(), (std::vector<std::string>{c.key}));
        EXPECT_TRUE(c.other->presses(100ms).empty());
    }
}

TEST_F(X11NavigationTest, PreviewTargetUsesThePdfViewersPageKeys) {
    struct Case {
        const char* klass;
        std::vector<std::string> next, prev;
    };
    // Each viewer class has its own page keys, for example Ctrl+Page Down on Evince, reported as
    // "ctrl+Next".
    const std::vector<Case> cases = {
        {"Evince", {"ctrl+Next"}, {"ctrl+Prior"}},
        {"Zathura", {"shift+j"}, {"shift+k"}},
        {"MuPDF", {"Next"}, {"Prior"}},
    };
    for (const auto& c : cases) {
        KeyWindow viewer("viewer", c.klass, "slides.pdf");
        KeyWindow editor("editor", "Editor", "notes.txt");
        // The viewer must get the keys while an unrelated window has focus.
        editor.focus();
        ASSERT_TRUE(presenting::execute_system_slide_navigation(services_, "NEXT", "preview"));
        EXPECT_EQ(viewer.presses(), c.next) << c.klass;
        ASSERT_TRUE(presenting::execute_system_slide_navigation(services_, "PREV", "preview"));
        EXPECT_EQ(viewer.presses(), c.prev) << c.klass;
        EXPECT_TRUE(editor.presses(100ms).empty());
    }
}

TEST_F(X11NavigationTest, MissingProgramsAnswerWithASentence) {
    KeyWindow editor("editor", "Editor", "notes.txt");
    editor.focus();
    // The PowerPoint entry drives PowerPoint, and nothing else.
    std::optional<KeyWindow> impress;
    // Impress is open, so the test also shows that the PowerPoint entry does not fall back to it.
    impress.emplace("libreoffice", "libreoffice-impress", "talk.odp - LibreOffice Impress");
    auto done = presenting::execute_system_slide_navigation(services_, "NEXT", "powerpoint");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "Could not find a running PowerPoint window (PowerPoint under Wine, "
              "or PowerPoint for the web in a browser). Open the presentation first.");
    EXPECT_TRUE(impress->presses(100ms).empty());
    // The entry named LibreOffice Impress here drives Impress, and nothing else.
    impress.reset();
    KeyWindow ppt("powerpnt", "Wine", "deck.pptx - PowerPoint");
    done = presenting::execute_system_slide_navigation(services_, "NEXT", "keynote");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Could not find a running LibreOffice Impress window. Open the "
                            "presentation first.");
    EXPECT_TRUE(ppt.presses(100ms).empty());
    // Neither open window is a PDF viewer, so the preview entry fails too.
    done = presenting::execute_system_slide_navigation(services_, "NEXT", "preview");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "There is no PDF window open in a desktop PDF viewer (Evince, Atril, "
                            "Xreader, Zathura or MuPDF). Open the slide PDF first.");
    EXPECT_TRUE(editor.presses(100ms).empty());
}

TEST_F(X11NavigationTest, FrontmostNameComesFromTheActiveWindowsProcess) {
    KeyWindow mine("mine", "Mine", "Mine", static_cast<long>(::getpid()));
    mine.focus();
    // With a pid, the name comes from that process's /proc comm.
    auto name = scripting_.frontmost_app_name();
    ASSERT_TRUE(name) << name.error();
    std::ifstream comm("/proc/self/comm");
    std::string expected;
    std::getline(comm, expected);
    EXPECT_EQ(*name, expected);

    KeyWindow anonymous("anon", "AnonViewer", "Anon");
    anonymous.focus();
    name = scripting_.frontmost_app_name();
    ASSERT_TRUE(name) << name.error();
    // Without a pid, the WM_CLASS class name is used.
    EXPECT_EQ(*name, "AnonViewer");

    // Older clients name only their command line, or nothing but a title.
    KeyWindow old_style("", "", "Old Tool");
    old_style.set_command({"/usr/bin/oldtool", "-x"});
    old_style.focus();
    name = scripting_.frontmost_app_name();
    ASSERT_TRUE(name) << name.error();
    // Without a class, the base name of the first WM_COMMAND argument is used.
    EXPECT_EQ(*name, "oldtool");
    KeyWindow titled("", "", "Only A Title");
    titled.focus();
    name = scripting_.frontmost_app_name();
    ASSERT_TRUE(name) << name.error();
    // With none of these, the window title is the name.
    EXPECT_EQ(*name, "Only A Title");
}

TEST_F(X11NavigationTest, NoDisplayAnswersWithASentence) {
    // With DISPLAY unset, the key path fails before any connection attempt.
    unsetenv("DISPLAY");
    auto done = presenting::execute_system_slide_navigation(services_, "NEXT", "frontmost");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "No X display to send key presses to (DISPLAY is not set).");
    // A display number with no server behind it makes the connection itself fail.
    setenv("DISPLAY", ":1999", 1);
    auto name = scripting_.frontmost_app_name();
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), "Could not connect to the X display :1999.");
}

TEST(LinuxAccessibilitySettings, StartsTheDesktopsSettings) {
    auto dir = files::TempDir::create("lumivane-a11y-test-");
    ASSERT_TRUE(dir);
    fs::path bin = dir->path() / "bin";
    fs::create_directories(bin);
    fs::path record = dir->path() / "args";
    // The script writes to a temporary file and then renames it, so the poll below never reads a
    // half-written argument list.
    std::ofstream(bin / "gnome-control-center")
        << "#!/bin/sh\nprintf '%s' \"$*\" > '" << record.string() << ".tmp'\nmv '"
        << record.string() << ".tmp' '" << record.string() << "'\n";
    fs::permissions(bin / "gnome-control-center", fs::perms::owner_all);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    linux_x11::LinuxAppScripting scripting;
    auto opened = scripting.open_accessibility_settings();
    // This polls for up to 200 × 10 ms = 2 s for the script to run.
    for (int i = 0; i < 200 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(record);
    std::string args;
    std::getline(in, args);

    // With PATH holding only the emptied directory, no settings program can be found.
    setenv("PATH", bin.string().c_str(), 1);
    fs::remove(bin / "gnome-control-center");
    auto missing = scripting.open_accessibility_settings();
    // PATH is restored before any assertion, so a failing ASSERT cannot leave it changed for later
    // tests.
    setenv("PATH", old_path.c_str(), 1);

    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(args, "universal-access");
    // The sentences name the Linux facilities, never macOS.
    auto texts = scripting.texts();
    for (const auto& t : {texts.settings_button, texts.permission_blocked, texts.follows_focus}) {
        EXPECT_FALSE(t.empty());
        EXPECT_EQ(t.find("macOS"), std::string::npos) << t;
    }
    // The presentation-app entries name what they drive here.
    EXPECT_EQ(texts.keynote_name, "LibreOffice Impress");
    EXPECT_EQ(texts.powerpoint_name, "PowerPoint");
    EXPECT_EQ(texts.preview_name, "PDF viewer");
    ASSERT_FALSE(missing);
    // rfind with position 0 returns 0 only when the error starts with the prefix.
    EXPECT_EQ(missing.error().rfind("Could not open the desktop's accessibility settings: ", 0),
              0u);
}

} // namespace
} // namespace lumivane::platform
