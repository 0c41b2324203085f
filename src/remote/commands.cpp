#include "remote/commands.hpp"

namespace lumivane::remote {

void register_commands(cmd::Table& table) {}

} // namespace lumivane::remote
