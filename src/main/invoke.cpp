#include "main/invoke.hpp"

#include "core/worker_pool.hpp"
#include "main/commands.hpp"
#include "main/platform_services.hpp"
#include "platform/event_sink.hpp"
#include "platform/window_host.hpp"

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
    std::string text = arguments;
    if (text == "-") text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    json args = json::object();
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
        auto parsed = jsonio::parse(text);
        if (!parsed) {
            err << "invalid JSON arguments: " << parsed.error() << std::endl;
            return 1;
        }
        args = std::move(*parsed);
    }

    cmd::Table table = build_command_table();
    platform::HeadlessWindowHost windows;
    StreamEventSink events(err);
    PlatformServices platform(&windows, &events);
    WorkerPool pool(2);
    cmd::Context context;
    context.window = "main";
    context.services = platform.services();

    std::promise<Result<json>> promise;
    auto future = promise.get_future();
    table.dispatch(name, args, context, pool,
                   [&promise](Result<json> r) { promise.set_value(std::move(r)); });
    Result<json> result = future.get();
    if (!result) {
        err << result.error() << std::endl;
        return 1;
    }
    out << jsonio::compact(*result) << std::endl;
    return 0;
}

} // namespace lumivane::app
