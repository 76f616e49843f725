/*
 * Fills an AppHandle with lambdas that note each request in the FakeApp's fields or answer from
 * values a test has set there. The lambdas capture this, so the object must outlive every use of
 * the handle. The mutex guards only the event list; windows, calls, geometry and the tray fields
 * are changed without a lock and must not be used from two threads at once.
 */
#include "support/fake_app.h"

#include <chrono>

namespace velmora_desktop::testing {

FakeApp::FakeApp() {
    handle.emit_raw = [this](const std::string& name, std::string payload) {
        // wait_for counts under this same mutex, so an event cannot slip in between its check and
        // its sleep and go unnoticed.
        std::lock_guard lock(mutex);
        events.push_back({name, std::move(payload)});
        changed.notify_all();
    };
    // The work is done when the call returns, on the caller's own thread; a caller holding a lock
    // that fn also takes would block itself.
    handle.run_on_main = [](std::function<void()> fn) { fn(); };
    handle.window_exists = [this](const std::string& label) { return windows.count(label) > 0; };
    handle.show_window = [this](const std::string& label) {
        // Showing an unknown label adds it to the map, so window_exists is true for it from then
        // on.
        windows[label] = true;
        calls.push_back("show " + label);
    };
    handle.hide_window = [this](const std::string& label) { windows[label] = false; };
    handle.focus_window = [this](const std::string& label) { calls.push_back("focus " + label); };
    handle.set_activation_policy = [this](ActivationPolicy p) {
        policy = p;
        calls.push_back(p == ActivationPolicy::Regular ? "policy regular" : "policy accessory");
    };
    handle.exit = [this](int code) { exits.push_back(code); };

    handle.create_window = [this](const WindowSpec& desc) -> std::optional<std::string> {
        // A refused window leaves no trace in created, windows or geometry.
        if (create_error) return create_error;
        created.push_back(desc);
        windows[desc.label] = desc.visible;
        // The whole record is replaced, so creating a label again also resets its radius, mouse
        // flag and count of inactive shows.
        geometry[desc.label] = FakeWindow{desc.position, desc.width, desc.height};
        return std::nullopt;
    };
    handle.setup_overlay_window = [this](const std::string& label) {
        // An unknown label is skipped here, while the setters below add a geometry record for it.
        if (windows.count(label)) geometry[label].ignores_mouse = true;
    };
    handle.show_window_inactive = [this](const std::string& label) {
        windows[label] = true;
        // Not noted in calls: two of these leave inactive_shows at 2 and the call list unchanged.
        geometry[label].inactive_shows++;
    };
    handle.set_window_size = [this](const std::string& label, double w, double h) {
        geometry[label].width = w;
        geometry[label].height = h;
    };
    handle.move_window = [this](const std::string& label, Point p) { geometry[label].position = p; };
    handle.set_window_geometry = [this](const std::string& label, Point p, double w, double h) {
        geometry[label].position = p;
        geometry[label].width = w;
        geometry[label].height = h;
    };
    handle.set_corner_radius = [this](const std::string& label, double r) { geometry[label].radius = r; };
    handle.set_ignore_mouse = [this](const std::string& label, bool ignore) -> std::optional<std::string> {
        geometry[label].ignores_mouse = ignore;
        return std::nullopt;
    };
    handle.screens = [this] { return screen_list; };
    handle.main_screen = [this] { return focused_screen; };
    handle.monitors = [this] { return monitor_list; };
    handle.primary_monitor = [this] { return primary; };
    handle.current_monitor = [this](const std::string&) { return window_monitor; };
    handle.tray_exists = [this](const std::string&) { return has_tray; };
    handle.set_tray_menu = [this](const std::string&, const std::vector<MenuItem>& items,
                                  std::function<void(const std::string&)> on_item,
                                  std::function<void(TrayClick)> on_click) -> std::optional<std::string> {
        menu = items;
        on_menu_item = std::move(on_item);
        on_tray_click = std::move(on_click);
        return std::nullopt;
    };
    handle.show_tray_item = [this](const std::string&, const std::string& item,
                                   bool visible) -> std::optional<std::string> {
        for (MenuItem& m : menu)
            if (m.id == item) {
                m.visible = visible;
                return std::nullopt;
            }
        // The returned text is the error; an empty optional means the item was found and changed.
        return "no tray item " + item;
    };
    handle.open_url = [this](const std::string& url) -> std::optional<std::string> {
        opened_urls.push_back(url);
        return std::nullopt;
    };
}

// Returns copies made under the lock, in order of emission, so the caller can look at them while
// other threads go on emitting.
std::vector<EmittedEvent> FakeApp::events_named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<EmittedEvent> out;
    for (const auto& e : events)
        if (e.name == name) out.push_back(e);
    return out;
}

// Events from before the call count too: with two already recorded, a wait for 2 returns at once
// and a wait for 3 needs one more.
bool FakeApp::wait_for(const std::string& name, std::size_t count, int timeout_ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        std::size_t n = 0;
        for (const auto& e : events) n += e.name == name;
        return n >= count;
    });
}

}  // namespace velmora_desktop::testing
