#include "support/fake_app.h"

#include <chrono>

namespace velmora_desktop::testing {

FakeApp::FakeApp() {
    handle.emit_raw = [this](const std::string& name, std::string payload) {
        std::lock_guard lock(mutex);
        events.push_back({name, std::move(payload)});
        changed.notify_all();
    };
    handle.run_on_main = [](std::function<void()> fn) { fn(); };
    handle.window_exists = [this](const std::string& label) { return windows.count(label) > 0; };
    handle.show_window = [this](const std::string& label) { windows[label] = true; };
    handle.hide_window = [this](const std::string& label) { windows[label] = false; };
    handle.focus_window = [](const std::string&) {};
    handle.set_activation_policy = [this](ActivationPolicy p) { policy = p; };
    handle.exit = [this](int code) { exits.push_back(code); };
}

std::vector<EmittedEvent> FakeApp::events_named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<EmittedEvent> out;
    for (const auto& e : events)
        if (e.name == name) out.push_back(e);
    return out;
}

bool FakeApp::wait_for(const std::string& name, std::size_t count, int timeout_ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        std::size_t n = 0;
        for (const auto& e : events) n += e.name == name;
        return n >= count;
    });
}

}  // namespace velmora_desktop::testing
