#include "platform/linux/wayland/layout_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>
#include <memory>

namespace velmora_desktop::platform::typing::layout {
namespace {

constexpr int kEvdevOffset = 8;  // xkb key code = Linux input key code + 8
// Text goes only on the keys of a keyboard's typing area (Linux codes below 128): the keymap also
// gives characters to media and vendor keys (EuroSign on KEY_EURO) that programs may handle as keys.
constexpr xkb_keycode_t kLastTextKey = 127 + kEvdevOffset;
constexpr xkb_keysym_t kUnicodeBase = 0x01000000;

using State = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

// Keypad keys give digits and operators too, but as keys of their own that programs may treat
// differently (and that depend on Num Lock): text never goes there.
bool keypad(xkb_keysym_t sym) { return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal; }

// What a key gives in `state`, compared with what the text wants: the same keysym, or the same
// printable character under another keysym name (EuroSign for U+20AC).
bool gives(xkb_state* state, xkb_keycode_t key, Sym wanted) {
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, key);
    if (sym == XKB_KEY_NoSymbol || keypad(sym)) return false;
    if (sym == wanted) return true;
    const uint32_t want = wanted >= kUnicodeBase ? wanted - kUnicodeBase : xkb_keysym_to_utf32(wanted);
    return want >= 0x20 && want != 0x7f && xkb_keysym_to_utf32(sym) == want;
}

struct Modifier {
    xkb_keycode_t key = 0;
    xkb_mod_mask_t mask = 0;  // what holding it sets
};

// The key that carries `sym` on its first level, and the modifiers holding it sets.
Modifier modifier_key(xkb_keymap* keymap, xkb_keysym_t sym) {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) != 1 || syms[0] != sym) continue;
        State state(xkb_state_new(keymap), &xkb_state_unref);
        if (!state) return {};
        xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
        const xkb_mod_mask_t mask = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
        if (mask != 0) return {key, mask};
    }
    return {};
}

}  // namespace

std::optional<Strokes> strokes_for(xkb_keymap* keymap, const std::vector<Sym>& syms) {
    if (!keymap || xkb_keymap_num_layouts(keymap) != 1) return std::nullopt;
    // The modifier keys a level may need, alone and together.
    const Modifier shift = modifier_key(keymap, XKB_KEY_Shift_L);
    const Modifier third = modifier_key(keymap, XKB_KEY_ISO_Level3_Shift);
    std::vector<std::vector<Modifier>> holds = {{}};
    if (shift.key) holds.push_back({shift});
    if (third.key) holds.push_back({third});
    if (shift.key && third.key) holds.push_back({shift, third});

    std::map<Sym, std::pair<xkb_keycode_t, const std::vector<Modifier>*>> found;  // each sym once
    Strokes out;
    for (const Sym wanted : syms) {
        auto it = found.find(wanted);
        if (it == found.end()) {
            // The first key (by code: the main block before the keypad and the rest) that gives
            // it with the fewest modifiers held, checked on a state of its own.
            std::optional<std::pair<xkb_keycode_t, const std::vector<Modifier>*>> hit;
            for (const auto& hold : holds) {
                State state(xkb_state_new(keymap), &xkb_state_unref);
                if (!state) return std::nullopt;
                for (const Modifier& m : hold) xkb_state_update_key(state.get(), m.key, XKB_KEY_DOWN);
                for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap);
                     !hit && key <= std::min(xkb_keymap_max_keycode(keymap), kLastTextKey); ++key) {
                    bool is_modifier = false;
                    for (const Modifier& m : hold) is_modifier |= m.key == key;
                    if (!is_modifier && key >= kEvdevOffset && gives(state.get(), key, wanted))
                        hit = std::make_pair(key, &hold);
                }
                if (hit) break;
            }
            if (!hit) return std::nullopt;
            it = found.emplace(wanted, *hit).first;
        }
        const auto& [key, hold] = it->second;
        for (const Modifier& m : *hold) out.emplace_back(static_cast<int>(m.key) - kEvdevOffset, true);
        out.emplace_back(static_cast<int>(key) - kEvdevOffset, true);
        out.emplace_back(static_cast<int>(key) - kEvdevOffset, false);
        for (auto m = hold->rbegin(); m != hold->rend(); ++m)
            out.emplace_back(static_cast<int>(m->key) - kEvdevOffset, false);
    }
    return out;
}

}  // namespace velmora_desktop::platform::typing::layout
