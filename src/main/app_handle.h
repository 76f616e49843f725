#pragma once
// What the logic modules may ask of the window shell. The Qt shell fills it in (src/shell);
// tests use a fake that records what was emitted. Plain functions, no Qt types.
#include <functional>
#include <string>
#include <string_view>

#include "main/wire.h"

namespace velmora_desktop {

enum class ActivationPolicy { Accessory, Regular };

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
};

// Letters, digits, "-", "/", ":" and "_"; nothing else may name an event.
bool valid_event_name(std::string_view name);

// Checks the name and broadcasts; a failure is ignored by the sender (returns false).
bool emit_event(const AppHandle& app, const std::string& event, const Json& payload);

}  // namespace velmora_desktop
