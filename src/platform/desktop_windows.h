#pragma once
// Desktop window services the window shell does not cover. Main thread only.
#include <cstdint>
#include <optional>

#include "overlay/geometry.h"

namespace velmora_desktop::platform {

// Linux stand-in for the macOS activation policy: a window of an accessory process has no
// taskbar or pager entry (EWMH skip-taskbar/skip-pager states on the X window). On macOS the
// process's activation policy covers this and the call does nothing.
void set_taskbar_entry(std::uintptr_t native_window, bool shown);

// Centre of the window that holds the keyboard focus system-wide (any application), in desktop
// coordinates; none when the desktop does not say.
std::optional<Point> focused_window_centre();

}  // namespace velmora_desktop::platform
