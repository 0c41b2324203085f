#include "studio/commands.hpp"

namespace lumivane::studio {

void register_commands(cmd::Table& table) {}

} // namespace lumivane::studio
