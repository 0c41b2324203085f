/*
 * Defines media command registration, which leaves the given table unchanged.
 */
#include "media/commands.hpp"

namespace lumivane::media {

void register_commands(cmd::Table& table) {}

} // namespace lumivane::media
