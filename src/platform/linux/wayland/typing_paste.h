#pragma once
// Typing on desktops without a virtual keyboard protocol (KDE Plasma, GNOME): the text goes on the
// clipboard, Ctrl+V is pressed through the RemoteDesktop portal, and once a program has read the
// text the user's previous clipboard (every type of it) is put back. Any thread; serialised.
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop::platform::typing::paste {

// Starts the portal session and the clipboard connection; the failure text otherwise.
std::optional<std::string> open();

// Pastes the text; nullopt only when a program read it. The user's clipboard is given back
// either way (unless the user copied something meanwhile).
std::optional<std::string> enter_text(std::string_view utf8);

}  // namespace velmora_desktop::platform::typing::paste
