#pragma once
// The shell's start: its services as commands, the handle filled in, and the run of the program
// until its event loop ends.
#include <string>
#include <vector>

#include "base/command_dispatcher.h"
#include "shell/shell.h"

namespace velmora_desktop::shell {

// The shell's services for the catalogue: "plugin:<service>|<op>" commands, each needing a
// permission of the windows' list (plugins.h, global_shortcuts.h).
std::vector<CommandSpec> service_commands(Shell& shell);

// Fills in the application handle and starts listening for global shortcuts; `run` does this itself.
void init(Shell& shell);

// Runs the shell until the event loop ends; returns the exit status. Needs a QApplication and
// shell.commands filled in.
int run(Shell& shell, const std::vector<std::string>& launch_args);

}  // namespace velmora_desktop::shell
