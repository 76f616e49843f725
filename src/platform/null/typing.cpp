/*
 * Opening gives a null keyboard and the shared text, and entering text fails with it too.
 */
#include "platform/typing.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform::typing {

// Defined, though empty, so that KeyboardDeleter deletes a complete type.
struct Keyboard {};

void KeyboardDeleter::operator()(Keyboard* keyboard) const { delete keyboard; }

Opened open_keyboard() { return {nullptr, null::kUnavailable}; }

std::optional<std::string> enter_text(Keyboard&, std::string_view) { return null::kUnavailable; }

}  // namespace velmora_desktop::platform::typing
