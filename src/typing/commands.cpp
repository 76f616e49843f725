/*
 * Runs the typing command and turns its optional failure text into an Outcome.
 */
#include "typing/commands.h"

#include "typing/typing.h"

namespace velmora_desktop::commands {

Outcome type_text(const std::string& text) {
    if (auto error = typing::type_text(text)) return Outcome::fail(*error);
    return Outcome::none();
}

}  // namespace velmora_desktop::commands
