#pragma once
// The pure parts of talking to the desktop portal: names and texts (unit tested).
#include <cstdint>
#include <string>

#include "platform/global_keys.h"

namespace velmora_desktop::platform::portal {

// A bus unique name as request object paths spell it: ":1.42" -> "1_42".
std::string request_path_sender(const std::string& unique_name);

// What a request's response code means to the user (0 is success).
std::string response_text(uint32_t code);

// The shortcut as the GlobalShortcuts portal's preferred trigger: modifiers CTRL, ALT, SHIFT,
// LOGO, then the key's XKB name in lower case ("CTRL+SHIFT+space"); empty for a key it cannot name.
std::string portal_trigger(const KeyChord& chord);

// The portal's id for our shortcut. The desktop keeps what it once assigned to an id, so the id
// carries the trigger: a changed shortcut is a new id and gets its new keys.
std::string portal_shortcut_id(const std::string& trigger);

}  // namespace velmora_desktop::platform::portal
