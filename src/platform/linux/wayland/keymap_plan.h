#pragma once
// Pure planning for the Wayland virtual keyboard: which key and level enters each keysym, and
// which keymap must be uploaded first. Text characters only ever go on the keys of the main block
// (digits, letters, punctuation), never on keys that programs treat as editing or function keys
// by their code (Backspace, Tab, Escape, Delete, arrows...), whatever keysym they carry. Return
// and space keep their own keys. No Wayland calls, so it is unit tested.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora_desktop::platform::typing::wayland {

using Sym = std::uint32_t;

// The evdev key codes that carry text, two levels each (plain and with Shift).
const std::vector<unsigned>& text_keys();
inline constexpr unsigned kReturnKey = 28;  // KEY_ENTER
inline constexpr unsigned kSpaceKey = 57;   // KEY_SPACE

// Keysym per slot: slot i is key text_keys()[i / 2], level i % 2; 0 for an empty slot.
using Slots = std::vector<Sym>;

// A US layout on the text keys: every printable ASCII character without an upload.
Slots initial_slots();

struct Stroke {
    unsigned key = 0;  // evdev code
    bool shift = false;
};

struct Batch {
    std::optional<Slots> keymap;  // upload before the strokes (and let clients read it)
    std::vector<Stroke> strokes;
};

// Strokes for `syms` starting from the uploaded `current` slots. Missing keysyms take slots that
// the batch does not use, the least recently needed first; when a batch has no slot left, the
// next batch uploads a new keymap.
std::vector<Batch> plan(const Slots& current, const std::vector<Sym>& syms);

// The keymap text (XKB v1 format) for the slots.
std::string keymap_text(const Slots& slots);

}  // namespace velmora_desktop::platform::typing::wayland
