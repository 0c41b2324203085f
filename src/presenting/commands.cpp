#include "presenting/commands.hpp"

namespace lumivane::presenting {

void register_commands(cmd::Table& table) {}

} // namespace lumivane::presenting
