#include "main/invoke.hpp"

#include "commands/call.hpp"
#include "core/worker_pool.hpp"
#include "main/commands.hpp"
#include "main/platform_services.hpp"
#include "platform/event_sink.hpp"
#include "platform/window_host.hpp"

#include <sys/stat.h>

#include <future>
#include <iostream>
#include <iterator>
#include <mutex>

namespace lumivane::app {

namespace {

class StreamEventSink : public platform::EventSink {
  public:
    explicit StreamEventSink(std::ostream& out) : out_(out) {}
    void emit(const std::string& event, const json& payload,
              const std::optional<std::string>& target) override {
        json line;
        line["event"] = event;
        line["target"] = target ? json(*target) : json(nullptr);
        line["payload"] = payload;
        std::lock_guard lock(mutex_);
        out_ << jsonio::compact(line) << std::endl;
    }

  private:
    std::ostream& out_;
    std::mutex mutex_;
};

// The argument text itself, or with "-" standard input, streamed so that a large byte
// argument is decoded as it is read.
cmd::Arguments arguments_from(const std::string& arguments, std::istream& in) {
    if (arguments != "-")
        return arguments;
    struct stat st {};
    if (&in == &std::cin && fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
        // Streamed, not mapped: a mapping of the text would count against memory as
        // much as a copy of it.
        return cmd::StreamedText{cmd::source_from_fd(0), std::size_t(st.st_size)};
    }
    if (&in == &std::cin)
        return cmd::StreamedText{cmd::source_from_fd(0)};
    return cmd::StreamedText{[&in](char* buffer, std::size_t n) -> std::size_t {
        in.read(buffer, std::streamsize(n));
        return std::size_t(in.gcount());
    }};
}

} // namespace

namespace {
int invoke(const std::string& name, const std::string& arguments, std::istream& in,
           std::ostream& out, std::ostream& err) {
    // Declared so that they go in reverse: the pool's calls end, then the subsystems'
    // threads, then the services those threads use.
    platform::HeadlessWindowHost windows;
    StreamEventSink events(err);
    PlatformServices platform(&windows, &events);
    Subsystems subsystems;
    cmd::Table table = build_command_table(subsystems);
    cmd::Call call{name, arguments_from(arguments, in), cmd::Caller::CommandLine};
    WorkerPool pool(2);
    call.context.window = "main";
    call.context.services = platform.services();

    std::promise<Result<json>> promise;
    auto future = promise.get_future();
    cmd::call(table, std::move(call), pool,
              [&promise](Result<json> r) { promise.set_value(std::move(r)); });
    Result<json> result = future.get();
    if (!result) {
        err << result.error() << std::endl;
        return 1;
    }
    out << jsonio::compact(*result) << std::endl;
    return 0;
}
} // namespace

int run_invoke(const std::string& name, const std::string& arguments, std::istream& in,
               std::ostream& out, std::ostream& err) {
    // Whatever the arguments hold, the answer is a sentence and exit status 1, never a crash.
    try {
        return invoke(name, arguments, in, out, err);
    } catch (const std::exception& e) {
        err << "command " << name << " failed: " << e.what() << std::endl;
    } catch (...) {
        err << "command " << name << " failed" << std::endl;
    }
    return 1;
}

} // namespace lumivane::app
