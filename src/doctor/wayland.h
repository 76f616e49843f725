#pragma once
// The self-check's display, shortcut and typing checks for a session on a Wayland backend.
#include <string>

#include "doctor/check.h"

namespace velmora_desktop::doctor {

// Whether the session runs on a Wayland backend (the checks below apply instead of X11's).
bool wayland_backend();

Check check_wayland_display();
Check check_wayland_shortcut(const std::string& shortcut);
Check check_wayland_typing();

}  // namespace velmora_desktop::doctor
