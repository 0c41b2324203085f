// Slide navigation with the macOS tools replaced by stand-in scripts first on PATH.
#include "commands/command.hpp"
#include "core/files.hpp"
#include "core/worker_pool.hpp"
#include "platform/key_synth.hpp"
#include "platform/macos/app_scripting.hpp"
#include "presenting/commands.hpp"
#include "presenting/navigation.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumivane::presenting {
namespace {

namespace fs = std::filesystem;
using platform::KeyEvent;
using namespace std::chrono_literals;

// Stands in for key posting. It logs each event as "down N" or "up N" with its key code and always
// reports success.
class RecordingKeys final : public platform::KeySynth {
  public:
    Status post(std::span<const KeyEvent> events) override {
        for (const auto& e : events)
            log.push_back((e.down ? "down " : "up ") + std::to_string(e.key_code));
        return {};
    }
    std::vector<std::string> log;
};

class NavigationTest : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary root whose bin folder is put at the front of PATH.
    void SetUp() override {
        auto dir = files::TempDir::create("lumivane-nav-test-");
        ASSERT_TRUE(dir) << dir.error();
        root_.emplace(std::move(*dir));
        bin_ = root_->path() / "bin";
        fs::create_directories(bin_);
        if (const char* p = std::getenv("PATH"))
            old_path_ = p;
        // Stand-ins first; the rest of PATH keeps /bin/sh's helpers (sleep, printf).
        setenv("PATH", (bin_.string() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
        // services_ holds pointers to the fixture's own members, so they stay valid for the whole
        // test.
        services_.keys = &keys_;
        services_.scripting = &mac_;
    }
    void TearDown() override {
        if (old_path_)
            setenv("PATH", old_path_->c_str(), 1);
    }
    // A stand-in tool that records its arguments (one per file, numbered) and runs body.
    void tool(const std::string& name, const std::string& body) {
        // On each run the script creates root/<name> and writes every argument to arg1, arg2 and
        // so on, using printf '%s' so no newline is added. It then writes the shell's pid, and
        // only after that runs the body. Since the pid file comes after the argument files, its
        // presence means all arguments have been recorded. A later run overwrites the argN files
        // but leaves any higher-numbered ones from an earlier run.
        fs::path p = bin_ / name;
        std::ofstream(p)
            << "#!/bin/sh\n"
            << "d='" << (root_->path() / name).string() << "'\nmkdir -p \"$d\"\n"
            << "i=0; for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$d/arg$i\"; done\n"
            << "echo $$ > \"$d/pid\"\n"
            << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    // Reads arg1, arg2 and so on in binary until the first missing number. The result is empty
    // when the tool never ran.
    std::vector<std::string> args_of(const std::string& name) {
        std::vector<std::string> out;
        for (int i = 1;; ++i) {
            fs::path p = root_->path() / name / ("arg" + std::to_string(i));
            if (!fs::exists(p))
                break;
            std::ifstream in(p, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            out.push_back(ss.str());
        }
        return out;
    }
    // Empty when the pid file is missing or holds no number.
    std::optional<pid_t> pid_of(const std::string& name) {
        std::ifstream in(root_->path() / name / "pid");
        pid_t pid = 0;
        if (in >> pid)
            return pid;
        return std::nullopt;
    }

    std::optional<files::TempDir> root_;
    fs::path bin_;
    std::optional<std::string> old_path_;
    RecordingKeys keys_;
    // keys_ is declared before mac_, so it is constructed first and can be handed to it.
    platform::macos::MacAppScripting mac_{keys_};
    platform::Services services_;
};

TEST_F(NavigationTest, ExactScriptsReachOsascript) {
    tool("osascript", "exit 0");
    const std::string keynote_next = "tell application \"Keynote\"\n"
                                     "if playing is false then \xC2\xAB"
                                     "event KntcplaL\xC2\xBB\n"
                                     "\xC2\xAB"
                                     "event KntcsteF\xC2\xBB\n"
                                     "end tell";
    const std::string keynote_prev = "tell application \"Keynote\"\n"
                                     "if playing is false then \xC2\xAB"
                                     "event KntcplaL\xC2\xBB\n"
                                     "\xC2\xAB"
                                     "event KntcsteB\xC2\xBB\n"
                                     "end tell";
    const std::string powerpoint = "tell application \"Microsoft PowerPoint\" to activate\n"
                                   "delay 0.08\n"
                                   "tell application \"System Events\" to key code ";
    struct Case {
        const char* command;
        std::optional<std::string_view> target;
        std::string script;
    };
    const std::vector<Case> cases = {
        {"NEXT", std::nullopt, keynote_next},       {"NEXT", "keynote", keynote_next},
        {"PREV", "keynote", keynote_prev},          {"NEXT", "powerpoint", powerpoint + "124"},
        {"PREV", "powerpoint", powerpoint + "123"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_->path() / "osascript");
        auto done = execute_system_slide_navigation(services_, c.command, c.target);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(args_of("osascript"), (std::vector<std::string>{"-e", c.script}));
    }
    EXPECT_TRUE(keys_.log.empty());
}

// The command must match exactly in upper case. The target is checked first: an unknown target
// fails on the target even when the command is also bad. An absent target is allowed, but an empty
// string is not. No case starts osascript, so its record folder never appears.
TEST_F(NavigationTest, CommandAndTargetChecks) {
    tool("osascript", "exit 0");
    struct Case {
        const char* command;
        std::optional<std::string_view> target;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"next", "frontmost", "Unrecognized LumiVane command: next"},
        {"next", "keynote", "Unrecognized LumiVane command: next"},
        {"next", std::nullopt, "Unrecognized LumiVane command: next"},
        {"NEXT", "lumivane", "Unsupported presentation target: lumivane"},
        {"bogus", "lumivane", "Unsupported presentation target: lumivane"},
        {"NEXT", "", "Unsupported presentation target: "},
    };
    for (const auto& c : cases) {
        auto done = execute_system_slide_navigation(services_, c.command, c.target);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.message);
    }
    EXPECT_FALSE(fs::exists(root_->path() / "osascript"));
    EXPECT_TRUE(keys_.log.empty());
}

TEST_F(NavigationTest, FrontmostSendsArrowKeys) {
    ASSERT_TRUE(execute_system_slide_navigation(services_, "NEXT", "frontmost"));
    ASSERT_TRUE(execute_macos_slide_navigation(services_, "PREV", "frontmost"));
    EXPECT_EQ(keys_.log, (std::vector<std::string>{"down 124", "up 124", "down 123", "up 123"}));
}

// The navigator behaves like the direct call, and its script argument begins with the named
// target's tell line.
TEST_F(NavigationTest, NavigatorForThePhoneServer) {
    tool("osascript", "exit 0");
    auto navigate = slide_navigator(services_);
    ASSERT_TRUE(navigate("NEXT", "keynote"));
    EXPECT_EQ(args_of("osascript")[1].find("tell application \"Keynote\""), 0u);
    auto refused = navigate("SCROLL", "keynote");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unrecognized LumiVane command: SCROLL");
}

// exec lets sleep take over the shell's pid, so the recorded pid is the process that has to be
// killed. The call must give up after at least 2.5 s and in under 10 s, and a failing kill(pid, 0)
// shows the process is gone. The timeout message names the app for one target and says macOS for
// the other.
TEST_F(NavigationTest, HangingScriptIsKilledAfterTheLimit) {
    tool("osascript", "exec sleep 30");
    auto start = std::chrono::steady_clock::now();
    auto done = execute_system_slide_navigation(services_, "NEXT", "powerpoint");
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "macOS presentation control timed out after sending the slide command.");
    EXPECT_GE(waited, 2500ms);
    EXPECT_LT(waited, 10s);
    auto pid = pid_of("osascript");
    ASSERT_TRUE(pid);
    EXPECT_NE(::kill(*pid, 0), 0) << "the stand-in is still running";

    done = execute_system_slide_navigation(services_, "PREV", "keynote");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "Keynote presentation control timed out after sending the slide command.");
}

// A failure with no stderr, or with only whitespace, gives the permissions hint. Otherwise the
// trimmed stderr is returned.
TEST_F(NavigationTest, FailedScriptMessages) {
    struct Case {
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"exit 1",
         "macOS rejected the presentation control request. Check Automation and Accessibility "
         "permissions for LumiVane."},
        {"printf '  \\n' >&2; exit 1",
         "macOS rejected the presentation control request. Check Automation and Accessibility "
         "permissions for LumiVane."},
        {"echo '  execution error: Not authorized to send Apple events (-1743)  ' >&2; exit 1",
         "execution error: Not authorized to send Apple events (-1743)"},
    };
    for (const auto& c : cases) {
        tool("osascript", c.body);
        auto done = execute_system_slide_navigation(services_, "NEXT", "keynote");
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.message);
    }
}

TEST_F(NavigationTest, MissingOsascript) {
    // PATH holds only the bin folder, which has no osascript, so the start failure is reported
    // with the OS error text.
    setenv("PATH", bin_.c_str(), 1);
    auto done = execute_system_slide_navigation(services_, "NEXT", "powerpoint");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "Failed to run macOS presentation control: No such file or directory (os error 2)");
}

// open -a brings the app forward before any key is posted. Two modifier keys go down, the
// navigation key is pressed and released, and the modifiers come up in reverse order. The reverse
// command differs only in the third event.
TEST_F(NavigationTest, PreviewIsActivatedThenGetsTheChord) {
    tool("open", "exit 0");
    ASSERT_TRUE(execute_system_slide_navigation(services_, "NEXT", "preview"));
    EXPECT_EQ(args_of("open"), (std::vector<std::string>{"-a", "Preview"}));
    EXPECT_EQ(keys_.log, (std::vector<std::string>{"down 55", "down 58", "down 125", "up 125",
                                                   "up 58", "up 55"}));
    keys_.log.clear();
    ASSERT_TRUE(execute_system_slide_navigation(services_, "PREV", "preview"));
    EXPECT_EQ(keys_.log[2], "down 126");
}

// Both a failing open and a missing one stop before any key is posted, and each gives its own
// message.
TEST_F(NavigationTest, PreviewThatCannotBeActivatedGetsNoKeys) {
    tool("open", "echo 'Unable to find application named Preview' >&2; exit 1");
    auto done = execute_system_slide_navigation(services_, "NEXT", "preview");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Could not activate Preview. Open the slide PDF in Preview first.");

    setenv("PATH", bin_.c_str(), 1);
    fs::remove(bin_ / "open");
    done = execute_system_slide_navigation(services_, "NEXT", "preview");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Could not activate Preview: No such file or directory (os error 2)");
    EXPECT_TRUE(keys_.log.empty());
}

TEST_F(NavigationTest, FrontmostAppName) {
    tool("osascript", "printf '  Keynote \\n'");
    auto name = mac_.frontmost_app_name();
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "Keynote");
    EXPECT_EQ(
        args_of("osascript"),
        (std::vector<std::string>{"-e", "tell application \"System Events\" to get name of "
                                        "first application process whose frontmost is true"}));

    struct Case {
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"exit 1", "macOS rejected the frontmost app lookup request."},
        {"echo ' denied ' >&2; exit 1", "denied"},
        {"exec sleep 30", "frontmost app lookup timed out."},
    };
    for (const auto& c : cases) {
        tool("osascript", c.body);
        auto failed = mac_.frontmost_app_name();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.message);
    }
    setenv("PATH", bin_.c_str(), 1);
    fs::remove(bin_ / "osascript");
    auto missing = mac_.frontmost_app_name();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Failed to run frontmost app lookup: No such file or directory (os error 2)");
}

TEST_F(NavigationTest, AccessibilitySettingsPane) {
    tool("open", "exit 0");
    ASSERT_TRUE(mac_.open_accessibility_settings());
    // The tool is started, not awaited.
    for (int i = 0; i < 200 && !fs::exists(root_->path() / "open" / "pid"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(
        args_of("open"),
        (std::vector<std::string>{
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
    setenv("PATH", bin_.c_str(), 1);
    fs::remove(bin_ / "open");
    auto failed = mac_.open_accessibility_settings();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not open macOS Privacy & Security settings: No such file or "
                              "directory (os error 2)");
}

TEST_F(NavigationTest, CommandsThroughTheTable) {
    tool("osascript", "printf 'Microsoft PowerPoint\\n'");
    cmd::Table table;
    register_commands(table);
    WorkerPool pool(1);
    cmd::Context ctx;
    ctx.services = services_;
    // dispatch is handed a callback, and each of these commands must answer before dispatch
    // returns. value_or supplies an error result when no answer came.
    auto call = [&](const std::string& name, const json& args) {
        std::optional<Result<json>> answer;
        table.dispatch(name, args, ctx, pool, [&](Result<json> r) { answer = std::move(r); });
        EXPECT_TRUE(answer.has_value()) << name << " should answer on the calling thread";
        return answer.value_or(fail("no answer"));
    };
    // Posts the two key events and answers null; the extra keepLumivaneFront argument is accepted.
    auto r = call("execute_system_slide_navigation",
                  {{"command", "NEXT"}, {"targetApp", "frontmost"}, {"keepLumivaneFront", true}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(keys_.log.size(), 2u);

    // Without targetApp, the default target's script is used. Without command, the error mentions
    // the missing command.
    r = call("execute_system_slide_navigation", {{"command", "PREV"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(args_of("osascript")[1].find("tell application \"Keynote\""), 0u);

    r = call("execute_system_slide_navigation", {{"targetApp", "keynote"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("command"), std::string::npos) << r.error();

    r = call("frontmost_app_name", json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json("Microsoft PowerPoint"));

    r = call("presentation_control_texts", json::object());
    ASSERT_TRUE(r) << r.error();
    // Compared by dump, so the whole structure, including the nested target names, must match.
    EXPECT_EQ(r->dump(), json({{"settingsButton", "Open macOS Settings"},
                               {"permissionBlocked",
                                "macOS blocked LumiVane. Enable LumiVane in Privacy & Security > "
                                "Accessibility and Automation."},
                               {"followsFocus", "Audience app follows macOS focus"},
                               {"targetNames",
                                {{"keynote", "Keynote"},
                                 {"powerpoint", "PowerPoint"},
                                 {"preview", "Preview / PDF"}}}})
                             .dump());

    // ctx holds a copy of services_, so clearing its scripting pointer affects only the table's
    // calls, and the command then refuses with the build message.
    ctx.services.scripting = nullptr;
    r = call("open_accessibility_settings", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Slide control is not available in this build.");
}

} // namespace
} // namespace lumivane::presenting
