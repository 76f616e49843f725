#include "platform/desktop_windows.h"

namespace velmora_desktop::platform {

void set_taskbar_entry(std::uintptr_t, bool) {}

// No toolkit back end is this layer's: native ids and events are never handed here.
bool toolkit_windows_are_native(std::string_view) { return false; }

// The usual window hints ask for a floating panel; the tray shows the icon as it is.
bool panel_bypasses_window_manager() { return false; }
bool tray_tints_template_icons() { return false; }
bool draw_web_views_in_software() { return true; }

std::optional<Point> focused_window_centre() { return std::nullopt; }
std::optional<std::uint64_t> focused_window() { return std::nullopt; }

// The toolkit's own available geometry is all there is.
std::optional<Rect> desktop_work_area() { return std::nullopt; }
void request_frame_extents(std::uintptr_t) {}
std::optional<Insets> frame_extents(std::uintptr_t) { return std::nullopt; }

FocusChange focus_change_of(std::string_view, const void*) { return FocusChange::None; }

}  // namespace velmora_desktop::platform
