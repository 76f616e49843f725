#pragma once
#include <vector>

#include "base/command_dispatcher.h"
#include "shell/shell.h"

namespace velmora_desktop::shell {

// The global-shortcut service: "plugin:global-shortcut|register {shortcut}", "unregister
// {shortcut}" and "unregister_all", as commands for the catalogue. Each press and release of a
// registered combination goes to the window that registered it as the event
// "global-shortcut:pressed" or "global-shortcut:released" with the payload
// {shortcut, state: "Pressed" | "Released"}.
std::vector<CommandSpec> global_shortcut_commands(Shell& shell);

// Starts listening for the registered combinations (and lets them go when the application quits).
void start_global_shortcuts(Shell& shell);

}  // namespace velmora_desktop::shell
