#pragma once
// Desktop window services the window shell does not cover. Main thread only.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/geometry.h"

namespace velmora_desktop::platform {

// Linux stand-in for the macOS activation policy: a window of an accessory process has no
// taskbar or pager entry (EWMH skip-taskbar/skip-pager states on the X window). On macOS the
// process's activation policy covers this and the call does nothing.
void set_taskbar_entry(std::uintptr_t native_window, bool shown);

// Whether the toolkit's windows are windows of the system this layer speaks to, so that their
// native ids and events may be handed to the functions here. `toolkit_platform` is the toolkit's
// name for its window-system back end (Qt: "xcb", "wayland", "offscreen"). Linux: X11 only.
bool toolkit_windows_are_native(std::string_view toolkit_platform);

// Whether a floating panel (the recording indicator: above everything, see-through, never
// focused, no taskbar entry) bypasses the window manager. On X11 an override-redirect window gets
// all of that at once, with no frame; elsewhere the usual window hints ask for it.
bool panel_bypasses_window_manager();

// Whether the tray colours a template icon (only its shape counts) to suit its panel, as macOS
// does for the menu bar. X11 trays show the icon as it is.
bool tray_tints_template_icons();

// Whether the web views draw in software. Two small pages need no GPU, and on Linux loading the
// OpenGL stack costs ~45 MiB per process (on machines without a GPU it is a software rasteriser
// of its own), so they draw in software there unless VELMORA_GPU=1. macOS draws with the GPU.
bool draw_web_views_in_software();

// Centre of the window that holds the keyboard focus system-wide (any application), in desktop
// coordinates; none when the desktop does not say.
std::optional<Point> focused_window_centre();

// The window that has the keyboard focus system-wide, as an id to compare with a later answer:
// typing checks that it still goes where the user was. On sway its IPC says (the latest focus
// event); on KDE Plasma a KWin script of ours reports each activation. None where that cannot be
// known: on X11 when the window manager does not say (EWMH _NET_ACTIVE_WINDOW); in other Wayland
// sessions, where a program is told only about its own windows. Any thread.
std::optional<std::uint64_t> focused_window();

// The part of the desktop the window manager leaves to windows (without panels and docks), in
// the window system's pixels; none when it does not say. On X11 the EWMH work area of the current
// desktop: one rectangle over all monitors.
std::optional<Rect> desktop_work_area();

// Asks the window manager which frame it will give the window, before it is first shown; the
// answer comes later, read with `frame_extents`.
void request_frame_extents(std::uintptr_t native_window);

// The frame the window manager gives (or will give) the window, in the window system's pixels;
// none when it has not said.
std::optional<Insets> frame_extents(std::uintptr_t native_window);

// What one event of the toolkit's own window-system connection says about the keyboard focus of
// the window it names: it came in, it went out, or nothing (another event, or a focus event sent
// only because the pointer is over the window). `event_type` is the toolkit's name for the kind of
// native event (Qt: "xcb_generic_event_t"); events of any other kind say nothing.
enum class FocusChange { None, In, Out };
FocusChange focus_change_of(std::string_view event_type, const void* native_event);

}  // namespace velmora_desktop::platform
