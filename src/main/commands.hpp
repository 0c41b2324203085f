#pragma once
#include "commands/command.hpp"

namespace lumivane::app {

// The whole command table: every subsystem's commands and the shell's own.
cmd::Table build_command_table();

} // namespace lumivane::app
