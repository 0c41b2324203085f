#pragma once
// Runs one command through the real command table, the way the bridge and the
// command line do, and waits for its answer (task commands run on a small pool).
#include "core/arguments.hpp"
#include "core/command.hpp"
#include "core/worker_pool.hpp"
#include "main/commands.hpp"

#include <future>

namespace lumivane::test {

inline const cmd::Table& command_table() {
    static const cmd::Table table = app::build_command_table();
    return table;
}

// Runs one call of a command whose arguments are already read and waits for its answer.
inline Result<json> run_command(const cmd::Command& command, Result<cmd::Args> args,
                                platform::Services services) {
    WorkerPool pool(2);
    cmd::Context context;
    context.services = services;
    std::promise<Result<json>> promise;
    auto future = promise.get_future();
    command_table().dispatch(command, std::move(args), context, pool,
                             [&promise](Result<json> r) { promise.set_value(std::move(r)); });
    return future.get();
}

inline Result<json> call_command(const std::string& name, const json& args,
                                 platform::Services services = {}) {
    const cmd::Command* command = command_table().find(name);
    if (!command)
        return fail(cmd::not_found_message(name));
    return run_command(*command, cmd::Table::read_args(*command, args), services);
}

// The same with the argument text read as the command line and the bridge read it:
// streamed, byte arguments decoded on the way (and spooled where the command asks).
inline Result<json> call_command_streamed(const std::string& name, std::string_view text,
                                          platform::Services services = {}) {
    const cmd::Command* command = command_table().find(name);
    if (!command)
        return fail(cmd::not_found_message(name));
    auto raw = cmd::read_arguments(*command, text);
    if (!raw)
        return fail(raw.error());
    return run_command(*command, cmd::Table::read_args(*command, std::move(*raw)), services);
}

} // namespace lumivane::test
