#include "hotkey/hotkey.h"

#include <chrono>
#include <thread>

#include "hotkey/state.h"
#include "main/log.h"

namespace velmora_desktop::hotkey {
namespace {

void run_tap() {
    std::string error = platform::run_key_source(
        &tap_callback, [] { log::hotkey().info("Persistent hotkey tap initialized"); });
    INITIALIZED.exchange(false);  // a later init tries again
    log::hotkey().warn("Key event source unavailable: {}", error);
    log::hotkey().error("Failed to create CGEventTap — check Accessibility permissions");
}

}  // namespace

void init(const AppHandle& app) {
    if (INITIALIZED.load()) {
        log::hotkey().warn("Hotkey tap already initialized");
        return;
    }
    {
        AppCell& cell = APP();
        std::lock_guard lock(cell.mutex);
        cell.handle = app;
    }
    INITIALIZED.exchange(true);
    std::thread(run_tap).detach();
}

void set_shortcut(const std::string& shortcut) {
    {
        ShortcutCell& cell = SHORTCUT();
        std::lock_guard lock(cell.mutex);
        cell.value = shortcut;
    }
    FN_HELD.exchange(false);
    KEY_HELD.exchange(false);
    if (shortcut.empty())
        log::hotkey().info("Hotkey disabled");
    else
        log::hotkey().info("Hotkey set to: {}", shortcut);
}

void start_capture(const AppHandle& app) {
    if (!INITIALIZED.load()) {
        init(app);
        // Gives the tap thread time to install the tap before the first key arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    CAPTURE_MODE.exchange(true);
    log::hotkey().info("Capture mode enabled");
}

void stop_capture() {
    CAPTURE_MODE.exchange(false);
    log::hotkey().info("Capture mode disabled");
}

}  // namespace velmora_desktop::hotkey
