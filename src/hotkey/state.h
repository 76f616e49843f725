#pragma once
// The tap's process-wide state: atomics and two locked cells, shared by the bridge thread (which
// changes what the tap looks for) and the tap thread. Lock order: app_cell, then shortcut_cell.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/app_handle.h"

namespace velmora_desktop::hotkey {

struct AppCell {
    std::mutex mutex;
    std::optional<AppHandle> handle;  // through which the tap emits; set by init
};

struct ShortcutCell {
    std::mutex mutex;
    std::string value;  // "fn", a combination, or empty for none
};

inline std::atomic<bool> initialized{false};   // from init until the tap cannot be created
inline std::atomic<bool> capture_mode{false};  // only Fn presses are reported
inline std::atomic<bool> fn_held{false};       // Fn is held as the shortcut
inline std::atomic<bool> key_held{false};      // the key combination is held
inline std::atomic<std::uint64_t> fn_press_ms{0};  // last accepted Fn press, ms since app_start

// Created on first use and never destroyed: the tap thread may outlive static destruction.
AppCell& app_cell();
ShortcutCell& shortcut_cell();

// Milliseconds since app_start, which is taken on the first call.
std::uint64_t elapsed_ms();

// The monotonic clock the tap reads; tests replace it to step time without waiting.
using Clock = std::chrono::steady_clock::time_point (*)();
void set_clock(Clock clock);

}  // namespace velmora_desktop::hotkey
