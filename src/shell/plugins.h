#pragma once
#include "shell/shell.h"

namespace velmora_desktop::shell {

// The service plugins the pages may call: events, application information, clipboard, URL
// opener, launch at login. (Global shortcuts register themselves in global_shortcuts.cpp.)
void register_plugins(Shell& shell);

// Makes the system hand "velmora:" links to this program; they arrive as launch arguments.
void register_deep_link_handler(Shell& shell);

}  // namespace velmora_desktop::shell
