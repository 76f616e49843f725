#pragma once
#include "shell/shell.h"

namespace velmora_desktop::shell {

// The global-shortcut service: "plugin:global-shortcut|register {shortcut}", "unregister
// {shortcut}" and "unregister_all". Each press and release of a registered combination goes to
// the window that registered it as the event "global-shortcut:pressed" or
// "global-shortcut:released" with the payload {shortcut, state: "Pressed" | "Released"}.
void register_global_shortcuts(Shell& shell);

}  // namespace velmora_desktop::shell
