/*
 * Answers the hotkey and keyboard-settings commands with fixed results, reading and changing no
 * state. The start, stop and update commands succeed without a value, while the setter and both
 * settings openers reject with a message.
 */
#include "main/commands.h"

namespace velmora_desktop::commands {

Outcome start_hotkey(const AppHandle&, const std::string&) { return Outcome::none(); }
Outcome stop_hotkey() { return Outcome::none(); }
Outcome update_hotkey(const std::string&) { return Outcome::none(); }
Outcome start_shortcut_capture() { return Outcome::none(); }
Outcome stop_shortcut_capture() { return Outcome::none(); }
Outcome get_fn_usage_type() { return Outcome::of(-1); }
Outcome set_fn_usage_type(int) { return Outcome::fail("not available yet"); }
Outcome open_keyboard_settings() { return Outcome::fail("not available yet"); }
Outcome open_accessibility_settings() { return Outcome::fail("not available yet"); }
Outcome check_accessibility_permission() { return Outcome::of(false); }

}  // namespace velmora_desktop::commands
