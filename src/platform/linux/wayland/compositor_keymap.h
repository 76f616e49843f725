#pragma once
// The user's keyboard layout as the compositor gives it to every program (wl_keyboard's keymap),
// read again for each text, so a changed layout counts from the next text on. Any thread; one
// Wayland connection for the process, used only under its lock.
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

namespace velmora_desktop::platform::compositor_keymap {

using Keymap = std::shared_ptr<xkb_keymap>;

// The current keymap; null with `error` when the compositor gave none.
Keymap current(std::string& error);

}  // namespace velmora_desktop::platform::compositor_keymap
