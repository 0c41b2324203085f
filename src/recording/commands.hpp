#pragma once
#include "core/command.hpp"

namespace lumivane::recording {

// Adds this subsystem's commands to the table.
void register_commands(cmd::Table& table);

} // namespace lumivane::recording
