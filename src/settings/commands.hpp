#pragma once
#include "commands/command.hpp"

namespace lumivane::settings {

// Adds this subsystem's commands to the table.
void register_commands(cmd::Table& table);

} // namespace lumivane::settings
