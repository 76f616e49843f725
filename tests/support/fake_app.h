#pragma once
// An application handle for tests without a shell: records emitted events, runs main-thread
// work inline, keeps window visibility in a map.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"

namespace velmora_desktop::testing {

struct EmittedEvent {
    std::string name;
    std::string payload;  // JSON text
};

// What the fake shell knows about an overlay-style window.
struct FakeWindow {
    Point position;
    double width = 0.0;
    double height = 0.0;
    double radius = 0.0;
    bool ignores_mouse = false;
    int inactive_shows = 0;
};

struct FakeApp {
    AppHandle handle;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EmittedEvent> events;
    std::map<std::string, bool> windows{{"main", false}, {"overlay", false}};
    std::vector<int> exits;
    ActivationPolicy policy = ActivationPolicy::Accessory;
    std::vector<std::string> calls;  // "show main", "focus main", "policy regular", ... in order

    // Overlay windows, screens and monitors as the tests set them up.
    std::map<std::string, FakeWindow> geometry;
    std::vector<WindowSpec> created;
    std::optional<std::string> create_error;
    std::vector<ScreenRecord> screen_list;
    std::optional<ScreenRecord> focused_screen;
    std::optional<std::vector<MonitorRecord>> monitor_list = std::vector<MonitorRecord>{};
    std::optional<MonitorRecord> primary;
    std::optional<MonitorRecord> window_monitor;  // the overlay's current monitor

    // Tray: whether the icon exists, and the menu and handlers installed on it.
    bool has_tray = true;
    std::vector<MenuItem> menu;
    std::function<void(const std::string&)> on_menu_item;
    std::function<void(TrayClick)> on_tray_click;
    std::vector<std::string> opened_urls;

    FakeApp();
    std::vector<EmittedEvent> events_named(const std::string& name);
    // Waits until `count` events named `name` were emitted; false on timeout.
    bool wait_for(const std::string& name, std::size_t count, int timeout_ms = 5000);
};

}  // namespace velmora_desktop::testing
