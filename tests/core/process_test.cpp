#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

using namespace lumivane;
using namespace std::chrono_literals;

TEST(Process, CapturesOutputExitCodeAndStdin) {
    process::Options opts;
    opts.stdin_data = std::string(200000, 'x'); // larger than a pipe buffer
    auto r = process::run({"sh", "-c", "wc -c; echo oops >&2; exit 3"}, opts);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(text::trim(r->out), "200000");
    EXPECT_EQ(r->error_text(), "oops");
    EXPECT_FALSE(r->success());
}

TEST(Process, MissingProgramFailsToStart) {
    auto r = process::run({"lumivane-no-such-tool"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos);
}

TEST(Process, WaitForKillsAHangingChild) {
    auto child = process::Child::start({"sleep", "30"});
    ASSERT_TRUE(child);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(child->wait_for(150ms, 20ms));
    auto out = child->kill();
    EXPECT_EQ(out.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Process, ArgumentsAreNeverShellInterpreted) {
    auto r = process::run({"printf", "%s", "$(echo hi); rm -rf /tmp/x"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "$(echo hi); rm -rf /tmp/x");
}

TEST(Process, InvalidUtf8InStderrIsReplaced) {
    auto r = process::run({"sh", "-c", "printf 'a\\377b' >&2"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error_text(), "a\xEF\xBF\xBD"
                               "b");
}

namespace {
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}
bool still_running(pid_t pid) {
    // A reaped child's id is gone; an unreaped one (running or zombie) still answers.
    return ::kill(pid, 0) == 0;
}
} // namespace

// Moving a child onto one that still runs ends the old one: it is killed and reaped and
// its three pipes are closed, as when it is destroyed.
TEST(Process, MoveAssignOntoARunningChildEndsItAndClosesItsPipes) {
    std::size_t before = open_descriptors();
    process::Options opts;
    opts.stdin_data = "unread input";
    auto running = process::Child::start({"sleep", "30"}, opts);
    ASSERT_TRUE(running);
    pid_t old_pid = running->pid();
    EXPECT_EQ(open_descriptors(), before + 3);

    auto next = process::Child::start({"true"});
    ASSERT_TRUE(next);
    *running = std::move(*next);
    EXPECT_FALSE(still_running(old_pid));
    auto out = running->wait();
    EXPECT_TRUE(out.success());
    EXPECT_EQ(open_descriptors(), before);
}

namespace {
// Whether `pid` still runs: gone, or left as a zombie for its new parent to reap, is not.
bool process_alive(pid_t pid) {
    auto stat = files::read("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    auto close = stat->rfind(')');
    return close == std::string::npos || stat->substr(close + 2, 1) != "Z";
}
} // namespace

// A process killed with SIGKILL runs no code of its own at all: only the child's death
// signal ends a child asked to die with it. Without the option the child runs on.
TEST(Process, ChildAskedToDieWithItsParentEndsWhenTheParentIsKilled) {
    for (bool die : {true, false}) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            ::close(report[0]);
            process::Options opts;
            opts.die_with_parent = die;
            opts.capture = false;
            auto child = process::Child::start({"sleep", "30"}, opts);
            pid_t pid = child ? child->pid() : -1;
            (void)!::write(report[1], &pid, sizeof pid);
            ::pause();
            ::_exit(0);
        }
        ::close(report[1]);
        pid_t grandchild = -1;
        ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), ssize_t(sizeof grandchild));
        ::close(report[0]);
        ASSERT_GT(grandchild, 0);
        ::kill(parent, SIGKILL);
        ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
        // Ended within moments when asked to die; the other one is seen on after a while.
        auto deadline = std::chrono::steady_clock::now() + (die ? 5s : 500ms);
        while (process_alive(grandchild) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(process_alive(grandchild), !die) << "die_with_parent=" << die;
        if (!die)
            ::kill(grandchild, SIGKILL);
    }
}

// The fork path reports the same things as posix_spawn: a missing program, output,
// the exit code, standard input, and the working folder.
TEST(Process, DyingWithTheParentKeepsEverythingElse) {
    process::Options opts;
    opts.die_with_parent = true;
    EXPECT_FALSE(process::run({"lumivane-no-such-tool"}, opts));
    opts.stdin_data = "abc";
    opts.cwd = "/";
    auto r = process::run({"sh", "-c", "cat; pwd; echo oops >&2; exit 4"}, opts);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "abc/\n");
    EXPECT_EQ(r->error_text(), "oops");
    EXPECT_EQ(r->exit_code, 4);
}
