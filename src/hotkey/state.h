#pragma once
// The tap's process-wide state: atomics and two locked cells, shared by the bridge thread (which
// changes what the tap looks for) and the tap thread. Lock order: APP, then SHORTCUT.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "main/app_handle.h"

namespace velmora_desktop::hotkey {

struct AppCell {
    std::mutex mutex;
    std::optional<AppHandle> handle;  // through which the tap emits; set by init
};

struct ShortcutCell {
    std::mutex mutex;
    std::string value;  // "fn", a combination, or empty for none
};

inline std::atomic<bool> INITIALIZED{false};   // from init until the tap cannot be created
inline std::atomic<bool> CAPTURE_MODE{false};  // only Fn presses are reported
inline std::atomic<bool> FN_HELD{false};       // Fn is held as the shortcut
inline std::atomic<bool> KEY_HELD{false};      // the key combination is held
inline std::atomic<std::uint64_t> FN_PRESS_MS{0};  // last accepted Fn press, ms since APP_START

// Created on first use and never destroyed: the tap thread may outlive static destruction.
AppCell& APP();
ShortcutCell& SHORTCUT();

// Milliseconds since APP_START, which is taken on the first call.
std::uint64_t elapsed_ms();

// The monotonic clock the tap reads; tests replace it to step time without waiting.
using Clock = std::chrono::steady_clock::time_point (*)();
void set_clock(Clock clock);

}  // namespace velmora_desktop::hotkey
