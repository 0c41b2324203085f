#pragma once
// Child processes, always started from an argument list (never through a shell).
#include "core/result.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::process {

struct Options {
    std::optional<std::string> stdin_data; // fed to the child, then closed
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> env; // set (or override) in the child
    bool capture = true;                                  // false: stdout/stderr go to /dev/null
    // With capture off: hand the child's stdout/stderr to these descriptors instead of
    // /dev/null (the caller keeps and closes them), e.g. pipes read by other threads.
    std::optional<int> stdout_fd;
    std::optional<int> stderr_fd;
    // Linux: the child is sent SIGKILL when the thread that started it ends, which
    // includes the whole app being killed (kill -9 too), so a tool never runs on for an
    // app that is gone. Only for children waited for by the thread that starts them.
    bool die_with_parent = false;
};

struct Output {
    int exit_code = -1; // -1 when ended by a signal
    int signal = 0;     // the terminating signal, 0 when it exited
    std::string out;
    std::string err;
    bool success() const { return signal == 0 && exit_code == 0; }
    // Standard error decoded as UTF-8 (invalid sequences replaced) and trimmed.
    std::string error_text() const;
};

// A started child with captured output. Move-only; destroying a child that is still
// running kills and reaps it, and so does moving another child onto it.
class Child {
  public:
    static Result<Child> start(const std::vector<std::string>& argv, const Options& options = {});
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Moves pending output and input without blocking; returns the output once the
    // child has ended (reaped), otherwise nullopt.
    std::optional<Output> try_wait();
    // Blocks until the child ends.
    Output wait();
    // Waits at most `limit`, checking every `interval`; nullopt when still running.
    std::optional<Output>
    wait_for(std::chrono::milliseconds limit,
             std::chrono::milliseconds interval = std::chrono::milliseconds(20));
    // SIGKILL and reap; returns what was captured.
    Output kill();

  private:
    Child() = default;
    void pump(int timeout_ms);
    bool reap(bool block);
    void close_fds();
    // Kills and reaps a child still running and closes its descriptors.
    void end();

    pid_t pid_ = -1;
    UniqueFd in_, out_, err_;
    std::string stdin_data_;
    std::size_t stdin_written_ = 0;
    Output output_;
    bool done_ = false;
};

// Runs to completion and captures the output. Fails only when the program cannot be
// started; a non-zero exit is reported in the Output.
Result<Output> run(const std::vector<std::string>& argv, const Options& options = {});

// Starts a program and does not wait for it; it is reaped in the background.
Status spawn_detached(const std::vector<std::string>& argv);

// Looks a program name up on PATH (names with a slash are returned as they are).
std::optional<std::filesystem::path> find_on_path(const std::string& name);

} // namespace lumivane::process
