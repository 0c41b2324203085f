#pragma once
// Accelerator texts ("CommandOrControl+Shift+B", "Alt+Left", "F5") taken apart into
// modifiers and one key name.
#include "core/result.hpp"

#include <string>

namespace lumivane::platform {

struct Accelerator {
    bool command_or_control = false; // Control on Linux, Command on macOS
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key; // "B", "7", "Left", "Space", "F5", ...
    bool operator==(const Accelerator&) const = default;
};

// True for the modifier words in any case ("cmd", "control", "option", ...).
bool is_modifier_token(const std::string& token);

Result<Accelerator> parse_accelerator(const std::string& text);

} // namespace lumivane::platform
