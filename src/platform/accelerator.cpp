/*
 * Parses shortcut text such as "CmdOrCtrl+Shift+S" into an Accelerator. The text is split on '+',
 * and each trimmed token is matched case-insensitively either as a modifier flag or else as the
 * single key, with a few arrow, space and escape spellings made canonical. is_modifier_token
 * recognizes the same modifier words on their own.
 */
#include "platform/accelerator.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cctype>

namespace lumivane::platform {

namespace {
// Tokens around "+" may carry spaces and tabs.
constexpr std::string_view kTokenSpace = " \t";
} // namespace

bool is_modifier_token(const std::string& token) {
    static const char* words[] = {"cmd",       "command", "ctrl", "control", "commandorcontrol",
                                  "cmdorctrl", "option",  "alt",  "shift",   "super",
                                  "meta"};
    // Only spaces and tabs are trimmed before the lowercase compare, so " Shift" and "SHIFT" both
    // count.
    std::string t = text::ascii_lower(text::trim(token, kTokenSpace));
    return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return t == w; });
}

Result<Accelerator> parse_accelerator(const std::string& text) {
    Accelerator acc;
    std::string rest = text;
    std::size_t start = 0;
    bool have_key = false;
    // The <= test lets the text after the last '+' be read; start then jumps past the end to stop.
    // Empty tokens, as in "Ctrl++", are skipped, so '+' can never be the key.
    while (start <= rest.size()) {
        auto plus = rest.find('+', start);
        std::string token = text::trim(
            rest.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        start = plus == std::string::npos ? rest.size() + 1 : plus + 1;
        if (token.empty())
            continue;
        std::string t = text::ascii_lower(token);
        if (t == "cmd" || t == "command" || t == "ctrl" || t == "control" ||
            t == "commandorcontrol" || t == "cmdorctrl") {
            acc.command_or_control = true;
        } else if (t == "alt" || t == "option") {
            acc.alt = true;
        } else if (t == "shift") {
            acc.shift = true;
        } else if (t == "super" || t == "meta") {
            acc.super = true;
        } else {
            // A second non-modifier token fails, as in "A+B"; repeated modifiers are accepted.
            if (have_key)
                return fail("Shortcut \"" + text + "\" names more than one key.");
            have_key = true;
            // One-character keys are uppercased, so "cmd+s" yields key "S"; other unknown names
            // are kept exactly as typed.
            if (token.size() == 1)
                acc.key = std::string(1, char(std::toupper((unsigned char)token[0])));
            else if (t == "left" || t == "arrowleft")
                acc.key = "Left";
            else if (t == "right" || t == "arrowright")
                acc.key = "Right";
            else if (t == "up" || t == "arrowup")
                acc.key = "Up";
            else if (t == "down" || t == "arrowdown")
                acc.key = "Down";
            else if (t == "space" || t == "spacebar")
                acc.key = "Space";
            else if (t == "esc" || t == "escape")
                acc.key = "Escape";
            else
                acc.key = token;
        }
    }
    if (!have_key)
        return fail("Shortcut \"" + text + "\" has no key.");
    return acc;
}

} // namespace lumivane::platform
