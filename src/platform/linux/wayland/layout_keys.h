#pragma once
// Plain key strokes for a text in the user's own keyboard layout (the compositor's keymap), for
// desktops where keys are pressed by their code through the remote-input portal: each character
// goes on the key and level that carry it, with Shift and the third-level key held as that level
// needs. Pure (xkbcommon only, no Wayland calls), so it is unit tested.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct xkb_keymap;

namespace velmora_desktop::platform::typing::layout {

using Sym = std::uint32_t;  // an X keysym, as typing::x11::keysyms_for_text gives them

// Presses (true) and releases (false) by Linux input key code, in order.
using Strokes = std::vector<std::pair<int, bool>>;

// The strokes that enter `syms` in the keymap's first layout, each checked by replaying it on the
// keymap; nullopt when one of them is on no key of that layout (or only behind a dead key or
// another modifier), or when the keymap has several layouts (which one is active is only told to
// the focused program).
std::optional<Strokes> strokes_for(xkb_keymap* keymap, const std::vector<Sym>& syms);

}  // namespace velmora_desktop::platform::typing::layout
