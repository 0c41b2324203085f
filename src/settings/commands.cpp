#include "settings/commands.hpp"

namespace lumivane::settings {

void register_commands(cmd::Table& table) {}

} // namespace lumivane::settings
