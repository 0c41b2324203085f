#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/linux/file_manager_reveal.hpp"
#include "platform/macos/finder_reveal.hpp"
#include "support/standin_log.hpp"
#include "support/tool_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

using namespace lumivane;
using namespace lumivane::platform;
using Runs = std::vector<std::vector<std::string>>;

// The order matters for the last case: the input backslash-quote first has its backslash doubled
// and then its quote escaped, giving three backslashes and a quote, whereas escaping quotes first
// would produce four backslashes.
TEST(AppleScriptEscape, BackslashesFirstThenQuotes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/a/take.webm", "/Users/a/take.webm"},
        {"/a/\"quoted\".webm", "/a/\\\"quoted\\\".webm"},
        {"/a\\b", "/a\\\\b"},
        {"\\\"", "\\\\\\\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(macos::applescript_escape(in), out) << in;
}

TEST(FinderReveal, StartsOsascriptWithTheFinderLines) {
    test::ToolDir tools;
    test::StandinLog log(tools.path() / "log");
    macos::FinderReveal finder(tools.link("osascript", "record-args").string());
    ASSERT_TRUE(finder.reveal_file("/r/say \"hi\".webm"));
    ASSERT_TRUE(finder.open_folder("/r/Lumi\\Vane"));
    Runs runs = log.wait_for_runs(2);
    ASSERT_EQ(runs.size(), 2u);
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a[2] > b[2]; });
    // The embedded double quotes of the path arrive backslash-escaped inside the AppleScript
    // string literal.
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{
                  "osascript", "-e",
                  "tell application \"Finder\" to reveal POSIX file \"/r/say \\\"hi\\\".webm\"",
                  "-e", "tell application \"Finder\" to activate"}));
    // The single backslash in the folder name arrives doubled.
    EXPECT_EQ(runs[1], (std::vector<std::string>{
                           "osascript", "-e",
                           "tell application \"Finder\" to open POSIX file \"/r/Lumi\\\\Vane\"",
                           "-e", "tell application \"Finder\" to activate"}));
}

// Each method prefixes the launch failure with its own sentence, and the detail follows after the
// colon.
TEST(FinderReveal, MissingRunnerIsReported) {
    macos::FinderReveal finder("/nonexistent/osascript");
    auto r = finder.reveal_file("/r/a.webm");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not reveal the video file in Finder: ")) << r.error();
    auto o = finder.open_folder("/r");
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().starts_with("Could not open LumiVane recordings folder: ")) << o.error();
}

TEST(FileUri, PercentEncodesEverythingButPlainCharacters) {
    // Slashes and letters pass through unchanged, while space, apostrophe, double quote and comma
    // become %20, %27, %22 and %2C.
    EXPECT_EQ(linux_desktop::file_uri("/home/a b/it's \"x\",y.webm"),
              "file:///home/a%20b/it%27s%20%22x%22%2Cy.webm");
    // Non-ASCII text is encoded byte by byte from its UTF-8 form, in uppercase hex.
    EXPECT_EQ(linux_desktop::file_uri("/r/caf\xC3\xA9"), "file:///r/caf%C3%A9");
}

TEST(FileManagerReveal, AsksTheFileManagerOverDBus) {
    test::ToolDir tools;
    test::StandinLog log(tools.path() / "log");
    linux_desktop::FileManagerReveal reveal({tools.link("gdbus", "record-args").string(),
                                             tools.link("xdg-open", "record-args").string()});
    ASSERT_TRUE(reveal.reveal_file("/r/it's.webm"));
    Runs runs = log.wait_for_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    // The URI goes in as a GVariant string array, and the trailing empty argument fills the second
    // parameter of ShowItems.
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"gdbus", "call", "--session", "--timeout", "5", "--dest",
                                        "org.freedesktop.FileManager1", "--object-path",
                                        "/org/freedesktop/FileManager1", "--method",
                                        "org.freedesktop.FileManager1.ShowItems",
                                        "['file:///r/it%27s.webm']", ""}));
    // The wait gives a wrongly started xdg-open fallback time to appear in the log before the
    // count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log.runs().size(), 1u); // no fallback after a successful call
}

TEST(FileManagerReveal, FallsBackToOpeningTheFolder) {
    // Both the case of gdbus running but failing and the case of no gdbus executable must end in
    // xdg-open on the file's parent folder.
    for (bool gdbus_present : {true, false}) {
        test::ToolDir tools;
        test::StandinLog log(tools.path() / "log");
        setenv("LUMIVANE_STANDIN_FAIL", "gdbus", 1);
        std::string gdbus = gdbus_present ? tools.link("gdbus", "record-args").string()
                                          : (tools.path() / "no-gdbus").string();
        linux_desktop::FileManagerReveal reveal(
            {gdbus, tools.link("xdg-open", "record-args").string()});
        ASSERT_TRUE(reveal.reveal_file("/r/take/rough-video.webm"));
        // With gdbus present, the log holds its failed run plus the xdg-open run; without it, only
        // the xdg-open run.
        Runs runs = log.wait_for_runs(gdbus_present ? 2 : 1);
        // The position of the xdg-open run in the log is not asserted, so it is searched for.
        auto opened =
            std::find_if(runs.begin(), runs.end(), [](auto& r) { return r[0] == "xdg-open"; });
        ASSERT_NE(opened, runs.end()) << gdbus_present;
        EXPECT_EQ(*opened, (std::vector<std::string>{"xdg-open", "/r/take"}));
    }
}

TEST(FileManagerReveal, OpensFolderAndReportsMissingTools) {
    test::ToolDir tools;
    test::StandinLog log(tools.path() / "log");
    // Opening a folder uses only the second tool, so an empty gdbus path is enough here.
    linux_desktop::FileManagerReveal reveal({"", tools.link("xdg-open", "record-args").string()});
    ASSERT_TRUE(reveal.open_folder("/r/LumiVane-Recordings"));
    EXPECT_EQ(log.wait_for_runs(1).at(0),
              (std::vector<std::string>{"xdg-open", "/r/LumiVane-Recordings"}));

    // When neither tool exists, both methods fail with their own fixed sentence.
    linux_desktop::FileManagerReveal none({"/none/gdbus", "/none/xdg-open"});
    auto r = none.reveal_file("/r/a.webm");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not reveal the video file in the file manager: "))
        << r.error();
    auto o = none.open_folder("/r");
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().starts_with("Could not open LumiVane recordings folder: ")) << o.error();
}

// The real gdbus against a private session bus with a stand-in file manager on it.
TEST(FileManagerReveal, RealBusCallReachesTheFileManager) {
    if (!process::find_on_path("dbus-daemon") || !process::find_on_path("gdbus") ||
        !std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "needs dbus-daemon, gdbus and python3-gi";
    test::ToolDir tools;
    test::StandinLog log(tools.path() / "log");
    std::string address = "unix:path=" + (tools.path() / "bus").string();
    // With --fork the daemon detaches, and --print-pid writes its process id to stdout, which is
    // parsed on the next line.
    auto daemon =
        process::run({"dbus-daemon", "--session", "--fork", "--print-pid", "--address=" + address});
    ASSERT_TRUE(daemon && daemon->success()) << (daemon ? daemon->error_text() : daemon.error());
    pid_t daemon_pid = std::stoi(text::trim(daemon->out));
    // The guard sends SIGTERM when the scope ends, so the daemon is stopped even when a later
    // ASSERT returns early.
    struct StopDaemon {
        pid_t pid;
        ~StopDaemon() { ::kill(pid, SIGTERM); }
    } stop{daemon_pid};
    // The current bus address is saved and restored by the guard below, so later tests in the
    // process see the original session bus.
    const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::optional<std::string> saved = old_bus ? std::optional<std::string>(old_bus) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    struct RestoreBus {
        std::optional<std::string> saved;
        ~RestoreBus() {
            if (saved)
                setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
            else
                unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    } restore{saved};

    std::filesystem::path calls = tools.path() / "calls.jsonl";
    // The fixture appends each call it receives to the jsonl file and creates the ".ready" file
    // once it is on the bus.
    auto manager = process::Child::start(
        {"/usr/bin/python3", std::string(LUMIVANE_TEST_FIXTURES) + "/fake_file_manager.py",
         calls.string()});
    ASSERT_TRUE(manager);
    // This polls for up to 250 × 20 ms = 5 s.
    for (int i = 0; i < 250 && !std::filesystem::exists(calls.string() + ".ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(calls.string() + ".ready"))
        << "the stand-in file manager did not start";

    linux_desktop::FileManagerReveal reveal(
        {"gdbus", tools.link("xdg-open", "record-args").string()});
    // The quote, apostrophe, comma, space and brackets check that the URI survives gdbus's own
    // parsing of the array argument.
    ASSERT_TRUE(reveal.reveal_file("/r/it's a \"take\", [1].webm"));
    std::string line;
    // The file may exist before the first call is written, so this polls until a non-empty first
    // line appears, again for up to 5 s.
    for (int i = 0; i < 250 && line.empty(); ++i) {
        std::ifstream in(calls);
        std::getline(in, line);
        if (line.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(
        line,
        R"({"method": "ShowItems", "uris": ["file:///r/it%27s%20a%20%22take%22%2C%20%5B1%5D.webm"], "startupId": ""})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(log.runs().empty()); // the file manager answered: no fallback

    // With the file manager gone, the bus call fails and the fallback has to open the parent
    // folder.
    manager->kill();
    ASSERT_TRUE(reveal.reveal_file("/r/take/rough-video.webm"));
    auto runs = log.wait_for_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"xdg-open", "/r/take"}));
}
