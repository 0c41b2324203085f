#pragma once
#include "commands/command.hpp"
#include "remote/prompt_state.hpp"

namespace lumivane::remote {

// What the phone remote keeps, one per command table (owned by main, shared with the
// server started by start_services, which must stop before this goes).
struct RemoteProcessState {
    RemoteState REMOTE_PROMPT_STATE; // with REMOTE_DECK_STATE
    StatusCell REMOTE_SERVER;
};

// Adds this subsystem's commands to the table; `state` must outlive it.
void register_commands(cmd::Table& table, RemoteProcessState& state);

} // namespace lumivane::remote
