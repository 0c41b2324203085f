#pragma once
// Runs one command through the real command table, the way the bridge and the
// command line do, and waits for its answer (task commands run on a small pool).
#include "commands/call.hpp"
#include "core/worker_pool.hpp"
#include "main/commands.hpp"

#include <future>

namespace lumivane::test {

// The table the helpers below call, with its subsystems, for the whole test program
// (a test that needs state of its own builds its own Subsystems and table).
inline const cmd::Table& command_table() {
    static app::Subsystems subsystems;
    static const cmd::Table table = app::build_command_table(subsystems);
    return table;
}

// Runs one call on `table` and waits for its answer.
inline Result<json> run_call(const cmd::Table& table, cmd::Call call) {
    WorkerPool pool(2);
    std::promise<Result<json>> promise;
    auto future = promise.get_future();
    cmd::call(table, std::move(call), pool,
              [&promise](Result<json> r) { promise.set_value(std::move(r)); });
    return future.get();
}

inline Result<json> run_call(cmd::Call call) {
    return run_call(command_table(), std::move(call));
}

inline Result<json> call_command(const std::string& name, const json& args,
                                 platform::Services services = {}) {
    return run_call({name, args, cmd::Caller::Bridge, {.services = services}});
}

// The same with the argument text read as the command line and the bridge read it:
// streamed, byte arguments decoded on the way (and spooled where the command asks).
inline Result<json> call_command_streamed(const std::string& name, std::string_view text,
                                          platform::Services services = {}) {
    return run_call({name, std::string(text), cmd::Caller::Bridge, {.services = services}});
}

} // namespace lumivane::test
