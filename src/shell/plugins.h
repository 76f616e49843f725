#pragma once
#include <vector>

#include "base/command_dispatcher.h"
#include "shell/shell.h"

namespace velmora_desktop::shell {

// The service plugins the pages may call, as commands for the catalogue: events, application
// information, clipboard, URL opener, launch at login. (Global shortcuts: global_shortcuts.h.)
std::vector<CommandSpec> plugin_commands(Shell& shell);

// Makes the system hand "velmora:" links to this program; they arrive as launch arguments.
void register_deep_link_handler(Shell& shell);

}  // namespace velmora_desktop::shell
