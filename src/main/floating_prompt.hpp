#pragma once
// The floating prompt: a small always-on-top window of the current prompt page that
// stays above the presentation while the main window is behind it. The main page keeps
// it in step with events ("floating-prompt-update"); the window's page asks for the
// current state with "floating-prompt-request" when it loads.
#include "commands/command.hpp"
#include "platform/window_host.hpp"

namespace lumivane::app {

inline constexpr const char* kFloatingPromptLabel = "floating-prompt";

// How the window is made: 520 x 220, movable and resizable, above other windows, shown
// without taking the keyboard from the presentation.
platform::WindowSpec floating_prompt_spec();

// Opens the window, or shows an existing one. Failures: "Could not open Floating Prompt:
// {error}", "Could not show Floating Prompt: {error}".
Status open_floating_prompt(platform::WindowHost& host);
// Closes it if it is open. Failure: "Could not close Floating Prompt: {error}".
Status close_floating_prompt(platform::WindowHost& host);

void register_floating_prompt_commands(cmd::Table& table);

} // namespace lumivane::app
