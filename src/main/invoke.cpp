#include "main/invoke.hpp"

#include "core/arguments.hpp"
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

} // namespace

int run_invoke(const std::string& name, const std::string& arguments, std::istream& in,
               std::ostream& out, std::ostream& err) {
    cmd::Table table = build_command_table();
    // Arguments stream in, so a large byte argument is decoded as it is read.
    const cmd::Command* command = table.find(name);
    static const cmd::Command no_arguments{"", cmd::Mode::Main, {}, {}};
    const cmd::Command& target = command ? *command : no_arguments;
    Result<cmd::RawArguments> raw = fail("no arguments read");
    struct stat st {};
    if (arguments != "-") {
        raw = cmd::read_arguments(target, arguments);
    } else if (&in == &std::cin && fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
        // Streamed, not mapped: a mapping of the text would count against memory as
        // much as a copy of it.
        raw = cmd::read_arguments(target, cmd::source_from_fd(0), std::size_t(st.st_size));
    } else if (&in == &std::cin) {
        raw = cmd::read_arguments(target, cmd::source_from_fd(0));
    } else {
        raw = cmd::read_arguments(target, [&in](char* buffer, std::size_t n) -> std::size_t {
            in.read(buffer, std::streamsize(n));
            return std::size_t(in.gcount());
        });
    }
    if (!raw) {
        if (raw.error().rfind("invalid args ", 0) == 0)
            err << raw.error() << std::endl;
        else
            err << "invalid JSON arguments: " << raw.error() << std::endl;
        return 1;
    }
    platform::HeadlessWindowHost windows;
    StreamEventSink events(err);
    PlatformServices platform(&windows, &events);
    WorkerPool pool(2);
    cmd::Context context;
    context.window = "main";
    context.services = platform.services();

    std::promise<Result<json>> promise;
    auto future = promise.get_future();
    auto done = [&promise](Result<json> r) { promise.set_value(std::move(r)); };
    if (!command)
        done(fail(cmd::not_found_message(name)));
    else
        table.dispatch(*command, cmd::Table::read_args(*command, std::move(*raw)), context, pool,
                       done);
    Result<json> result = future.get();
    if (!result) {
        err << result.error() << std::endl;
        return 1;
    }
    out << jsonio::compact(*result) << std::endl;
    return 0;
}

} // namespace lumivane::app
