#pragma once
// The system-wide key event source behind the hotkey tap: every key-down, key-up and modifier
// change of the session, described in the terms of the macOS event tap (event types, virtual key
// codes, flag masks under their Quartz names), so that the tap's logic is the same everywhere.
#include <cstdint>
#include <functional>
#include <string>

namespace velmora_desktop::platform {

// CGEventType values the tap handles.
inline constexpr std::uint32_t kCGEventKeyDown = 10;
inline constexpr std::uint32_t kCGEventKeyUp = 11;
inline constexpr std::uint32_t kCGEventFlagsChanged = 12;
inline constexpr std::uint32_t kCGEventTapDisabledByTimeout = 0xFFFFFFFE;

// CGEventFlags masks.
inline constexpr std::uint64_t kCGEventFlagMaskAlphaShift = 0x10000;
inline constexpr std::uint64_t kCGEventFlagMaskShift = 0x20000;
inline constexpr std::uint64_t kCGEventFlagMaskControl = 0x40000;
inline constexpr std::uint64_t kCGEventFlagMaskAlternate = 0x80000;
inline constexpr std::uint64_t kCGEventFlagMaskCommand = 0x100000;
inline constexpr std::uint64_t kCGEventFlagMaskSecondaryFn = 0x800000;

// The kVK_Function key code: the Fn key reports itself as a modifier change with this code.
inline constexpr std::int64_t kVK_Function = 63;

// One event as the tap sees it.
struct KeyEvent {
    std::uint32_t type = 0;     // kCGEventKeyDown, kCGEventKeyUp, kCGEventFlagsChanged, ...
    std::int64_t keycode = 0;   // macOS virtual key code (kVK_...)
    std::uint64_t flags = 0;    // kCGEventFlagMask... bits held after the event
};

// What the tap decides for an event: let it reach the focused application, or swallow it.
enum class KeyVerdict { Pass, Swallow };

// Called for every event, one at a time, on the source's thread; null stands for "no event".
using KeyFilter = KeyVerdict (*)(const KeyEvent* event);

// Installs the source on the calling thread and runs it for the rest of the process, handing every
// event to `filter`; `on_ready` runs once, when the source is installed. Returns only when the
// source cannot be installed, with the reason.
std::string run_key_source(KeyFilter filter, const std::function<void()>& on_ready);

}  // namespace velmora_desktop::platform
