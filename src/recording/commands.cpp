#include "recording/commands.hpp"

namespace lumivane::recording {

void register_commands(cmd::Table& table) {}

} // namespace lumivane::recording
