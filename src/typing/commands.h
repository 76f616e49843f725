#pragma once
// Text insertion (typing/commands.cpp): async, on a runtime task.
#include <string>

#include "base/command_dispatcher.h"

namespace velmora_desktop::commands {

Outcome type_text(const std::string& text);

}  // namespace velmora_desktop::commands
