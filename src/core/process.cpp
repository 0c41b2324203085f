/*
 * Starts child processes and gathers their output and exit status. Child::start connects stdin to
 * a pipe or /dev/null, and stdout and stderr to pipes, caller descriptors or /dev/null, then
 * spawns with posix_spawnp, or on Linux with fork and exec when the child must die with its
 * parent. pump() moves stdin bytes and pipe output through non-blocking descriptors with poll, and
 * reap() records the exit through waitpid; try_wait, wait, wait_for and kill combine the two. A
 * Child still running when destroyed or assigned over is killed and reaped.
 */
#include "core/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

// The calling process's environment, read as the base of each child's.
extern char** environ;

namespace lumivane::process {

namespace {

// The parent's ends are made non-blocking so that pump() never stalls on one pipe while another
// fills.
void set_nonblocking_cloexec(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Copies the inherited environment minus every variable the options set, then appends the
// overrides: with HOME=/a inherited and HOME set to /b, the child sees only HOME=/b, placed at the
// end.
std::vector<std::string> child_environment(const Options& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool overridden = false;
        for (const auto& [k, v] : options.env)
            if (entry.size() > k.size() && entry.starts_with(k) && entry[k.size()] == '=')
                overridden = true;
        if (!overridden)
            env.push_back(std::move(entry));
    }
    for (const auto& [k, v] : options.env)
        env.push_back(k + "=" + v);
    return env;
}

#ifdef __linux__
// fork and exec for a child that must die with the thread that starts it: posix_spawn
// cannot ask for a parent-death signal. `fds` become the child's 0, 1 and 2. Between
// fork and exec only async-signal-safe calls. Returns 0 or the errno of the failure
// (an exec failure is reported through a close-on-exec pipe, as posix_spawn does).
int spawn_dying_with_parent(const char* program, char* const* args, char* const* envp,
                            const int (&fds)[3], const char* cwd, pid_t& pid) {
    // A successful exec closes this close-on-exec pipe in the child, so the parent's read sees end
    // of stream; on failure the child writes its errno into it first.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t parent = getpid();
    pid = fork();
    if (pid < 0) {
        int e = errno;
        close(report[0]);
        close(report[1]);
        return e;
    }
    if (pid == 0) {
        // The child gets the default SIGPIPE action whatever the parent set, matching the
        // posix_spawnp path.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        bool ok = true;
        // A descriptor already at its target number is kept by clearing its close-on-exec flag;
        // any other is duplicated, and the copy has that flag cleared.
        for (int target = 0; target < 3 && ok; ++target)
            ok = fds[target] == target ? fcntl(target, F_SETFD, 0) == 0
                                       : dup2(fds[target], target) == target;
        if (ok && cwd)
            ok = chdir(cwd) == 0;
        // The parent may have gone before the signal was asked for: then go now.
        if (ok && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
            _exit(127);
        if (ok)
            execve(program, args, envp);
        // Reached only when a step or execve failed, so errno belongs to that failure.
        int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    // The parent closes its write end so that the read ends once the child execs or exits.
    close(report[1]);
    int e = 0;
    ssize_t n = 0;
    do
        n = read(report[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    // A full errno means the child never ran the program: it is reaped and pid is reset. A child
    // that exits at the parent-death check writes nothing, so that case returns 0 with its pid
    // set.
    if (n == ssize_t(sizeof e)) {
        waitpid(pid, nullptr, 0);
        pid = -1;
        return e;
    }
    return 0;
}
#endif

} // namespace

std::string Output::error_text() const {
    return text::trim(text::utf8_lossy(err));
}

// A name containing a slash is used as given; otherwise each PATH element is tried in order, an
// empty one meaning the current directory, and the first executable non-directory wins. With PATH
// unset, a fixed default list is searched.
std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return std::filesystem::path(name);
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty())
            dir = ".";
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

Result<Child> Child::start(const std::vector<std::string>& argv, const Options& options) {
    // An empty argv fails with the same wording as the errno-based failures below.
    if (argv.empty() || argv[0].empty())
        return fail("No such file or directory (os error 2)");
    // [0] read end, [1] write end; whatever is not handed over closes on return.
    UniqueFd in_pipe[2], out_pipe[2], err_pipe[2];
    auto make_pipe = [](UniqueFd(&ends)[2]) {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        ends[0].reset(fds[0]);
        ends[1].reset(fds[1]);
        return true;
    };
    // A stdin pipe is made whenever stdin_data is set; with empty data its write end is dropped on
    // return, so the child sees end of stream at once.
    bool want_stdin = options.stdin_data.has_value();
    if ((want_stdin && !make_pipe(in_pipe)) ||
        (options.capture && (!make_pipe(out_pipe) || !make_pipe(err_pipe)))) {
        int e = errno;
        return fail(std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
    }
    // These actions apply only to the posix_spawnp path, but they are always built and destroyed
    // below.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (want_stdin)
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0].get(), 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1].get(), 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1].get(), 2);
    } else {
        if (options.stdout_fd)
            posix_spawn_file_actions_adddup2(&actions, *options.stdout_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (options.stderr_fd)
            posix_spawn_file_actions_adddup2(&actions, *options.stderr_fd, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (options.cwd)
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    // Resets SIGPIPE to its default in the child, whatever the parent set.
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    // posix_spawn takes non-const char*; the strings in argv and env outlive the spawn call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
#ifdef __linux__
    // execve does not search PATH, so the program is resolved first, and a name not found becomes
    // ENOENT.
    if (options.die_with_parent) {
        UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        auto program = find_on_path(argv[0]);
        if (!null_in || !null_out) {
            rc = errno;
        } else if (!program) {
            rc = ENOENT;
        } else {
            // Caller descriptors that are not set fall back to /dev/null, as on the posix_spawnp
            // path.
            const int fds[3] = {
                want_stdin ? in_pipe[0].get() : null_in.get(),
                options.capture ? out_pipe[1].get() : options.stdout_fd.value_or(null_out.get()),
                options.capture ? err_pipe[1].get() : options.stderr_fd.value_or(null_out.get())};
            rc = spawn_dying_with_parent(program->c_str(), args.data(), envp.data(), fds,
                                         options.cwd ? options.cwd->c_str() : nullptr, pid);
        }
    } else
#endif
        rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // On failure, the pipe ends close as the UniqueFds leave scope.
    if (rc != 0)
        return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    Child child;
    child.pid_ = pid;
    if (want_stdin) {
        child.stdin_data_ = *options.stdin_data;
        if (!child.stdin_data_.empty()) {
            child.in_ = std::move(in_pipe[1]);
            set_nonblocking_cloexec(child.in_.get());
        }
    }
    if (options.capture) {
        child.out_ = std::move(out_pipe[0]);
        child.err_ = std::move(err_pipe[0]);
        set_nonblocking_cloexec(child.out_.get());
        set_nonblocking_cloexec(child.err_.get());
    }
    return child;
}

Child::Child(Child&& o) noexcept {
    *this = std::move(o);
}

// Any process this Child still owns is killed first; the source is left done with pid -1, so its
// destructor leaves the moved process alone.
Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        end();
        pid_ = std::exchange(o.pid_, -1);
        in_ = std::move(o.in_);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        stdin_data_ = std::move(o.stdin_data_);
        stdin_written_ = o.stdin_written_;
        output_ = std::move(o.output_);
        done_ = o.done_;
        o.done_ = true;
    }
    return *this;
}

Child::~Child() {
    end();
}

// Kills and waits, so no running or zombie child outlives the object.
void Child::end() {
    if (pid_ > 0 && !done_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    close_fds();
}

void Child::close_fds() {
    in_.reset();
    out_.reset();
    err_.reset();
}

// One round of I/O: waits up to timeout_ms for any open descriptor, writes what stdin accepts, and
// reads each ready output pipe until it would block. With nothing open it just sleeps, so callers
// keep their pacing.
void Child::pump(int timeout_ms) {
    pollfd fds[3];
    nfds_t n = 0;
    if (in_)
        fds[n++] = {in_.get(), POLLOUT, 0};
    if (out_)
        fds[n++] = {out_.get(), POLLIN, 0};
    if (err_)
        fds[n++] = {err_.get(), POLLIN, 0};
    if (n == 0) {
        if (timeout_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return;
    }
    // A timeout or an interrupted poll ends the round with nothing done.
    if (poll(fds, n, timeout_ms) <= 0)
        return;
    char buf[65536];
    for (nfds_t i = 0; i < n; ++i) {
        if (!fds[i].revents)
            continue;
        int fd = fds[i].fd;
        if (fd == in_.get()) {
            ssize_t w =
                write(fd, stdin_data_.data() + stdin_written_, stdin_data_.size() - stdin_written_);
            if (w > 0)
                stdin_written_ += std::size_t(w);
            // The stdin end is closed once every byte is written, giving the child end of stream,
            // or on a hard error such as the child having closed its end.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) ||
                stdin_written_ >= stdin_data_.size())
                in_.reset();
            continue;
        }
        UniqueFd& owner = fd == out_.get() ? out_ : err_;
        std::string& sink = fd == out_.get() ? output_.out : output_.err;
        while (true) {
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                sink.append(buf, std::size_t(r));
                continue;
            }
            // A read of zero bytes means the child's side closed, so that pipe is closed and left
            // out of later rounds.
            if (r < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            // end of stream or error
            owner.reset();
            break;
        }
    }
}

// EINTR is retried; r == 0 happens only with WNOHANG while the child still runs. A waitpid error
// also marks the child done, leaving the exit fields as they were.
bool Child::reap(bool block) {
    if (done_)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    if (r == pid_) {
        if (WIFEXITED(status))
            output_.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) {
            output_.exit_code = -1;
            output_.signal = WTERMSIG(status);
        }
    }
    done_ = true;
    return true;
}

// After the exit is seen, the pipes are drained for at most 50 rounds of 10 ms, since a grandchild
// holding a write end could otherwise keep them open indefinitely.
std::optional<Output> Child::try_wait() {
    pump(0);
    if (!done_ && !reap(false))
        return std::nullopt;
    // drain what the child left in the pipes (grandchildren may hold them; don't block long)
    for (int i = 0; i < 50 && (out_ || err_); ++i)
        pump(10);
    close_fds();
    return output_;
}

// Pumps while any descriptor is open; once the child exits it drains as try_wait does and stops
// even if a pipe stays open. The final blocking reap covers a child that never had pipes.
Output Child::wait() {
    while (out_ || err_ || in_) {
        pump(100);
        if (!done_ && reap(false)) {
            for (int i = 0; i < 50 && (out_ || err_); ++i)
                pump(10);
            break;
        }
    }
    reap(true);
    close_fds();
    return output_;
}

// Each round checks for an exit, then pumps for the time left or the interval, whichever is
// shorter: with a 1000 ms limit and a 300 ms interval, after 900 ms the last pump waits 100 ms.
std::optional<Output> Child::wait_for(std::chrono::milliseconds limit,
                                      std::chrono::milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto out = try_wait())
            return out;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pump(int(std::min(left, interval).count()));
    }
}

// Output written before the kill is gathered in at most five rounds of 5 ms.
Output Child::kill() {
    if (!done_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    for (int i = 0; i < 5 && (out_ || err_); ++i)
        pump(5);
    close_fds();
    return output_;
}

Result<Output> run(const std::vector<std::string>& argv, const Options& options) {
    auto child = TRY(Child::start(argv, options));
    return child.wait();
}

// Capture is off, so no pipes are made; a detached thread takes ownership of the Child and waits
// on it, so the process is reaped without the caller holding it.
Status spawn_detached(const std::vector<std::string>& argv) {
    Options options;
    options.capture = false;
    auto child = TRY(Child::start(argv, options));
    std::thread([c = std::move(child)]() mutable { c.wait(); }).detach();
    return {};
}

} // namespace lumivane::process
