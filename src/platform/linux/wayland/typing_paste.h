#pragma once
// Typing on desktops without a virtual keyboard protocol (KDE Plasma, GNOME), through the
// RemoteDesktop portal: a text whose every character is on a key of the user's layout is typed as
// plain key strokes (the clipboard is not touched); any other goes on the clipboard, Ctrl+V is
// pressed, and once a program has read the text the user's previous clipboard (every type of it)
// is put back. Any thread; serialised.
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop::platform::typing::paste {

// Starts the portal session and the clipboard connection; the failure text otherwise.
std::optional<std::string> open();

// Types or pastes the text. Typed: nullopt once the keys were pressed. Pasted: nullopt only when
// a program read it; the user's clipboard is given back either way (unless the user copied
// something meanwhile).
std::optional<std::string> enter_text(std::string_view utf8);

}  // namespace velmora_desktop::platform::typing::paste
