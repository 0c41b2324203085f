#pragma once
#include "commands/command.hpp"
#include "remote/prompt_state.hpp"

#include <filesystem>

namespace lumivane::remote {

// What the phone remote keeps, one per command table (owned by main, shared with the
// server started by start_services, which must stop before this goes).
struct RemoteProcessState {
    RemoteState REMOTE_PROMPT_STATE; // with REMOTE_DECK_STATE
    StatusCell REMOTE_SERVER;
    // Where the phone link and the last deck are kept from one start to the next (the
    // app's data folder); empty: nothing is kept or restored.
    std::filesystem::path kept_dir;
};

// Replaces the running server's token with a new one (the port stays), keeps it, and
// answers the new status. Phones that have the old address lose their access.
Result<RemoteServerStatus> renew_phone_link(RemoteProcessState& state);

// Adds this subsystem's commands to the table; `state` must outlive it.
void register_commands(cmd::Table& table, RemoteProcessState& state);

} // namespace lumivane::remote
