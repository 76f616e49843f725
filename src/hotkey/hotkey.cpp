/*
 * Starts the key event tap on its own detached thread and changes the shared state that
 * tap_callback reads there. Shortcut and capture changes do not restart the tap: they write a
 * locked cell or atomics, which the callback consults at its next event.
 */
#include "hotkey/hotkey.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "hotkey/state.h"

namespace velmora_desktop::hotkey {
namespace {

void run_tap() {
    std::string error = platform::run_key_source(
        &tap_callback, [] { log::hotkey().info("Persistent hotkey tap initialized"); });
    // Reached once the key source has returned, which is treated as a failure. Clearing the flag
    // lets init start a new thread.
    initialized.exchange(false);  // a later init tries again
    log::hotkey().warn("Key event source unavailable: {}", error);
    log::hotkey().error("Failed to create CGEventTap — check Accessibility permissions");
}

}  // namespace

void init(const AppHandle& app) {
    if (initialized.load()) {
        log::hotkey().warn("Hotkey tap already initialized");
        return;
    }
    {
        // The handle is stored before the thread starts, because the callback passes events by
        // while there is none.
        AppCell& cell = app_cell();
        std::lock_guard lock(cell.mutex);
        cell.handle = app;
    }
    // Set before the thread starts: set afterwards, it could overwrite the reset of a tap that
    // failed at once and block later attempts.
    initialized.exchange(true);
    std::thread(run_tap).detach();
}

void set_shortcut(const std::string& shortcut) {
    {
        ShortcutCell& cell = shortcut_cell();
        std::lock_guard lock(cell.mutex);
        cell.value = shortcut;
    }
    // With the flags cleared, the release of a key pressed under the old shortcut finds no press
    // and emits nothing.
    fn_held.exchange(false);
    key_held.exchange(false);
    if (shortcut.empty())
        log::hotkey().info("Hotkey disabled");
    else
        log::hotkey().info("Hotkey set to: {}", shortcut);
}

void start_capture(const AppHandle& app) {
    if (!initialized.load()) {
        init(app);
        // Gives the tap thread time to install the tap before the first key arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    capture_mode.exchange(true);
    log::hotkey().info("Capture mode enabled");
}

void stop_capture() {
    capture_mode.exchange(false);
    log::hotkey().info("Capture mode disabled");
}

}  // namespace velmora_desktop::hotkey
