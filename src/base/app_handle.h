#pragma once
// What the logic modules may ask of the window shell. The Qt shell fills it in (src/shell);
// tests use a fake that records what was emitted. Plain functions, no Qt types.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "base/wire.h"

namespace velmora_desktop {

enum class ActivationPolicy { Accessory, Regular };

// A window built after start-up (the overlay). Position and size in logical points.
struct WindowSpec {
    std::string label;
    std::string page;
    std::string title;
    Point position;
    double width = 0.0;
    double height = 0.0;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool always_on_top = false;
    bool focused = true;
};

// One tray menu entry; an empty id is a separator.
struct MenuItem {
    std::string id;
    std::string text;
    bool visible = true;  // a hidden item is shown later with show_tray_item
};

// What the tray icon reports: a click (press or release of any button) or something else.
enum class TrayClick { Click, DoubleClick, Other };

struct AppHandle {
    // Broadcasts an event to every page; payload is JSON text. Any thread.
    std::function<void(const std::string& event, std::string payload_json)> emit_raw;
    // Queues fn to run on the main thread. Any thread.
    std::function<void(std::function<void()> fn)> run_on_main;

    // Window operations by label ("main", "overlay"). Main thread only.
    std::function<bool(const std::string& label)> window_exists;
    std::function<void(const std::string& label)> show_window;
    std::function<void(const std::string& label)> hide_window;
    std::function<void(const std::string& label)> focus_window;

    // Process-level operations. Main thread only.
    std::function<void(ActivationPolicy)> set_activation_policy;
    std::function<void(int code)> exit;  // ends the event loop with this status

    // Overlay-style windows. Main thread only. Errors come back as text.
    std::function<std::optional<std::string>(const WindowSpec&)> create_window;
    std::function<void(const std::string& label)> setup_overlay_window;  // see-through, click-through
    std::function<void(const std::string& label)> show_window_inactive;  // to the front, no focus
    std::function<void(const std::string& label, double width, double height)> set_window_size;
    std::function<void(const std::string& label, Point position)> move_window;
    // Size and position in one step, so no one sees the window resized but not yet moved.
    std::function<void(const std::string& label, Point position, double width, double height)>
        set_window_geometry;
    std::function<void(const std::string& label, double radius)> set_corner_radius;
    std::function<std::optional<std::string>(const std::string& label, bool ignore)> set_ignore_mouse;

    // Screens (frame + visible frame) and monitors. Main thread only. `monitors` is empty when
    // the shell cannot list them; `main_screen` is the screen holding the keyboard focus.
    std::function<std::vector<ScreenRecord>()> screens;
    std::function<std::optional<ScreenRecord>()> main_screen;
    std::function<std::optional<std::vector<MonitorRecord>>()> monitors;
    std::function<std::optional<MonitorRecord>()> primary_monitor;
    std::function<std::optional<MonitorRecord>(const std::string& label)> current_monitor;

    // Tray icon by identifier. Main thread only. Handlers are called on the main thread.
    std::function<bool(const std::string& tray_id)> tray_exists;
    std::function<std::optional<std::string>(const std::string& tray_id, const std::vector<MenuItem>& items,
                                             std::function<void(const std::string& item_id)> on_item,
                                             std::function<void(TrayClick)> on_click)>
        set_tray_menu;
    // Shows or hides one item of a menu set_tray_menu installed. Main thread only. Returns the error.
    std::function<std::optional<std::string>(const std::string& tray_id, const std::string& item_id,
                                             bool visible)>
        show_tray_item;

    // Opens a URL with the system's default handler without waiting. Returns the error.
    std::function<std::optional<std::string>(const std::string& url)> open_url;
};

// Letters, digits, "-", "/", ":" and "_"; nothing else may name an event.
bool valid_event_name(std::string_view name);

// Checks the name and broadcasts; a failure is ignored by the sender (returns false).
bool emit_event(const AppHandle& app, const std::string& event, const Json& payload);

}  // namespace velmora_desktop
