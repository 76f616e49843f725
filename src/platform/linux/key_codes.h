#pragma once
// X keysyms in macOS terms: the virtual key code (kVK_...) of the key that produces a keysym on an
// ANSI keyboard, and the flag a modifier key sets. Keys are named by the keysym of their first
// level, so "K" is whatever key types k in the active layout.
#include <cstdint>
#include <string_view>

namespace velmora_desktop::platform::x11 {

// Code given to keys that have no macOS counterpart; no shortcut names it.
inline constexpr std::int64_t kUnknownKeyCode = 0xFFFF;

std::int64_t mac_key_code(unsigned long keysym);

// The kCGEventFlagMask... bit a modifier key sets, 0 for other keys.
std::uint64_t modifier_flag(unsigned long keysym);

// The keysym of a key name of the global-shortcut notation ("K", "7", "F5", "Space",
// "Semicolon", ...); 0 (NoSymbol) for names it does not know.
unsigned long keysym_of(std::string_view name);

}  // namespace velmora_desktop::platform::x11
