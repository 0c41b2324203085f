#pragma once
#include "commands/command.hpp"

namespace lumivane::presenting {

// Adds this subsystem's commands to the table.
void register_commands(cmd::Table& table);

} // namespace lumivane::presenting
