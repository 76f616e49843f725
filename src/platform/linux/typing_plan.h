#pragma once
// Pure planning for XTest typing: which key code (and whether Shift) enters each character, and
// which characters need a spare key code remapped for them. No X calls, so it is unit tested.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora_desktop::platform::typing::x11 {

using Sym = std::uint32_t;  // an X keysym (fits 32 bits on every X server)

// The keysym that enters a code point: Return for line breaks, Tab, Latin-1 keysyms where X has
// them, Unicode keysyms (0x01000000 | code point) otherwise; 0 for control characters, which
// are never typed. CR LF counts as one line break.
std::vector<Sym> keysyms_for_text(std::string_view utf8);

// The core keyboard mapping as XGetKeyboardMapping returns it.
struct Keymap {
    int min_keycode = 8;
    int per_keycode = 0;     // keysyms per key code
    std::vector<Sym> syms;   // (max - min + 1) * per_keycode entries
    std::vector<bool> busy;  // per key code from min: in use as a modifier (never a spare)
};

struct Stroke {
    unsigned keycode = 0;
    bool shift = false;
};

// Strokes that can be typed under one remapping of spare key codes.
struct Batch {
    std::vector<std::pair<unsigned, Sym>> remap;  // spare key code -> keysym, empty if none needed
    std::vector<Stroke> strokes;
};

struct Plan {
    std::vector<Batch> batches;
    std::string error;  // set when a character cannot be typed at all
};

// Characters on the first two levels of a key are typed with it (Shift for the second); the
// others get spare key codes (no keysym at all), as many per batch as there are spares.
Plan plan_typing(const Keymap& keymap, const std::vector<Sym>& keysyms);

}  // namespace velmora_desktop::platform::typing::x11
