#pragma once
// The system-wide key event tap: watches every key of the session for the configured shortcut and
// reports it as "hotkey:pressed" / "hotkey:released"; in capture mode it reports Fn presses as
// "shortcut-capture:fn" instead. Logs under velmora_desktop::hotkey.
#include <string>

#include "base/app_handle.h"
#include "platform/key_source.h"

namespace velmora_desktop::hotkey {

using platform::KeyEvent;
using platform::KeyVerdict;

// Installs the tap once; its thread runs for the rest of the process. If the tap cannot be
// created, a later call tries again. Bridge (main) thread.
void init(const AppHandle& app);

// Replaces the watched shortcut ("fn", a combination such as "CommandOrControl+Shift+Space", or
// empty for none) and forgets a press in progress. Bridge thread.
void set_shortcut(const std::string& shortcut);

// Installs the tap if needed (waiting 50 ms for it), then enters capture mode. Bridge thread.
void start_capture(const AppHandle& app);

// Leaves capture mode. Bridge thread.
void stop_capture();

// The tap's callback for every key event of the system; null means no event. Tap thread.
KeyVerdict tap_callback(const KeyEvent* event);

// The Fn part of tap_callback, for the shortcut "fn". Tap thread, with app_cell() locked.
KeyVerdict handle_fn_key(const KeyEvent& event, const AppHandle& app);

}  // namespace velmora_desktop::hotkey
