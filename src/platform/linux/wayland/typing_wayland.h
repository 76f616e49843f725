#pragma once
// Typing into native Wayland programs through the compositor's virtual keyboard protocol
// (zwp_virtual_keyboard_v1): one keyboard for the process, with a keymap that holds the text's
// characters. Any thread; calls are serialised.
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop::platform::typing::wayland {

// Connects (or finds the connection working); the failure text otherwise.
std::optional<std::string> open();

// Types the text exactly; the failure text, with characters already entered left entered.
std::optional<std::string> enter_text(std::string_view utf8);

}  // namespace velmora_desktop::platform::typing::wayland
