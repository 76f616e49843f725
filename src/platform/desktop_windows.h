#pragma once
// Desktop window services the window shell does not cover. Main thread only.
#include <cstdint>
#include <optional>

#include "base/geometry.h"

namespace velmora_desktop::platform {

// Linux stand-in for the macOS activation policy: a window of an accessory process has no
// taskbar or pager entry (EWMH skip-taskbar/skip-pager states on the X window). On macOS the
// process's activation policy covers this and the call does nothing.
void set_taskbar_entry(std::uintptr_t native_window, bool shown);

// Whether the web views draw in software. Two small pages need no GPU, and on Linux loading the
// OpenGL stack costs ~45 MiB per process (on machines without a GPU it is a software rasteriser
// of its own), so they draw in software there unless VELMORA_GPU=1. macOS draws with the GPU.
bool draw_web_views_in_software();

// Centre of the window that holds the keyboard focus system-wide (any application), in desktop
// coordinates; none when the desktop does not say.
std::optional<Point> focused_window_centre();

// What one event of the toolkit's own window-system connection says about the keyboard focus of
// the window it names: it came in, it went out, or nothing (another event, or a focus event sent
// only because the pointer is over the window). `native_event` is an xcb_generic_event_t.
enum class FocusChange { None, In, Out };
FocusChange focus_change_of(const void* native_event);

}  // namespace velmora_desktop::platform
