#pragma once
// Runs one command through the real command table, the way the bridge and the
// command line do, and waits for its answer (task commands run on a small pool).
#include "core/command.hpp"
#include "core/worker_pool.hpp"
#include "main/commands.hpp"

#include <future>

namespace lumivane::test {

inline Result<json> call_command(const std::string& name, const json& args,
                                 platform::Services services = {}) {
    static const cmd::Table table = app::build_command_table();
    WorkerPool pool(2);
    cmd::Context context;
    context.services = services;
    std::promise<Result<json>> promise;
    auto future = promise.get_future();
    table.dispatch(name, args, context, pool,
                   [&promise](Result<json> r) { promise.set_value(std::move(r)); });
    return future.get();
}

} // namespace lumivane::test
