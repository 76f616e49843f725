#include "main/commands.h"

namespace velmora_desktop::commands {

Outcome type_text(const std::string&) { return Outcome::fail("not available yet"); }

}  // namespace velmora_desktop::commands
