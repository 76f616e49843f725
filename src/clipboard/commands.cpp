/*
 * Maps the optional error of clipboard::type_text to an Outcome: a text becomes a failure, none
 * means success.
 */
#include "clipboard/commands.h"

#include "clipboard/typing.h"

namespace velmora_desktop::commands {

Outcome type_text(const std::string& text) {
    if (auto error = clipboard::type_text(text)) return Outcome::fail(*error);
    return Outcome::none();
}

}  // namespace velmora_desktop::commands
