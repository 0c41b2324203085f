#pragma once
#include "commands/command.hpp"

namespace lumivane::studio {

// Adds this subsystem's commands to the table.
void register_commands(cmd::Table& table);

} // namespace lumivane::studio
