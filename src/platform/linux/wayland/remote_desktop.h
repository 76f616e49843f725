#pragma once
// Keys pressed through the desktop's RemoteDesktop portal (KDE Plasma, GNOME): one portal session
// with the keyboard, started on first use (GNOME asks the user once per session) and started
// again when the desktop closes it. Any thread; calls are serialised.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora_desktop::platform::remote_desktop {

// Starts the session, or finds it started; the failure text otherwise.
std::optional<std::string> open();

// Presses (true) and releases (false) keys by their Linux input key codes, in order.
std::optional<std::string> keys(const std::vector<std::pair<int, bool>>& strokes);

}  // namespace velmora_desktop::platform::remote_desktop
