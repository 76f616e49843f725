#pragma once
// Hotkey and keyboard-settings commands (hotkey/commands.cpp): main thread.
#include <string>

#include "base/app_handle.h"
#include "base/command_dispatcher.h"

namespace velmora_desktop::commands {

Outcome start_hotkey(const AppHandle& app, const std::string& shortcut);
Outcome stop_hotkey();
Outcome update_hotkey(const std::string& shortcut);
Outcome start_shortcut_capture(const AppHandle& app);
Outcome stop_shortcut_capture();
Outcome get_fn_usage_type();
Outcome set_fn_usage_type(int value);
Outcome open_keyboard_settings();
Outcome open_accessibility_settings();
// How the shortcut works in this session: {holdToTalk, keyTap (Fn and modifier-only holds),
// toggleCommand (what to bind where there is no hold to talk), problem (why hold to talk stopped)}.
Outcome get_shortcut_mode();
// From now on every page hears "shortcut:mode" (the same object) when hold to talk stops (the
// desktop refused or withdrew the shortcut) or comes back. Any thread.
void watch_shortcut_mode(const AppHandle& app);
Outcome check_accessibility_permission();

}  // namespace velmora_desktop::commands
