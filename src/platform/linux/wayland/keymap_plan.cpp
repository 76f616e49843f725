/*
 * Works out how to type keysyms on a virtual keyboard whose layout can be replaced, and writes
 * that layout as XKB text. A slot vector, two entries per text key, is the shared model: plan()
 * looks keysyms up in it, rewrites entries for missing ones and splits the strokes into batches,
 * while keymap_text() renders such a vector. Batches must be sent in order, each keymap before its
 * strokes, because later batches build on the slots left by earlier ones.
 */
#include "platform/linux/wayland/keymap_plan.h"

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <set>

namespace velmora_desktop::platform::typing::wayland {
namespace {

constexpr Sym kReturnSym = 0xff0d;
constexpr Sym kSpaceSym = 0x20;

std::string sym_name(Sym sym) {
    // An empty slot still needs an entry, so that a key keeps its two levels when only one is
    // filled.
    if (sym == 0) return "NoSymbol";
    char name[64];
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return fmt::format("0x{:08x}", sym);
    return name;
}

}  // namespace

const std::vector<unsigned>& text_keys() {
    // 1..=, Q..], A..`, \, Z../ and the extra key of 102-key keyboards.
    static const std::vector<unsigned> keys = [] {
        std::vector<unsigned> k;
        for (unsigned c = 2; c <= 13; ++c) k.push_back(c);
        for (unsigned c = 16; c <= 27; ++c) k.push_back(c);
        for (unsigned c = 30; c <= 41; ++c) k.push_back(c);
        for (unsigned c = 43; c <= 53; ++c) k.push_back(c);
        k.push_back(86);
        return k;
    }();
    return keys;
}

Slots initial_slots() {
    const std::string plain = "1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./";
    const std::string shifted = "!@#$%^&*()_+QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>?";
    // The strings cover 47 of the 48 text keys, so slots 94 and 95 stay 0. Their order must match
    // text_keys(): 'q' has index 12, which is slot 24 and key 16.
    Slots slots(text_keys().size() * 2, 0);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        slots[2 * i] = static_cast<unsigned char>(plain[i]);
        slots[2 * i + 1] = static_cast<unsigned char>(shifted[i]);
    }
    return slots;
}

std::vector<Batch> plan(const Slots& current, const std::vector<Sym>& syms) {
    std::vector<Batch> batches(1);
    Slots slots = current;
    std::set<std::size_t> used;                  // slots the current batch types with
    std::vector<std::size_t> age(slots.size());  // last position a slot was needed (0: never)
    std::size_t position = 0;
    bool changed = false;
    auto close_batch = [&] {
        // One snapshot serves the whole batch: a slot it has typed with is not reassigned until
        // the batch closes, so earlier strokes stay right.
        if (changed) batches.back().keymap = slots;
        batches.emplace_back();
        used.clear();
        changed = false;
    };
    for (Sym sym : syms) {
        ++position;
        if (sym == kReturnSym) {
            batches.back().strokes.push_back({kReturnKey, false});
            continue;
        }
        if (sym == kSpaceSym) {
            batches.back().strokes.push_back({kSpaceKey, false});
            continue;
        }
        auto found = std::find(slots.begin(), slots.end(), sym);
        std::size_t slot = static_cast<std::size_t>(found - slots.begin());
        if (found == slots.end()) {
            // The free slot needed longest ago; none free in this batch: a new batch.
            auto pick = [&] {
                // Ties go to the lowest index. From the initial slots, é then '1' puts é in slot 0
                // over the '1'; the '1' is then no longer found and goes to slot 1.
                std::optional<std::size_t> best;
                for (std::size_t i = 0; i < slots.size(); ++i)
                    if (!used.count(i) && (!best || age[i] < age[*best])) best = i;
                return best;
            };
            auto free = pick();
            if (!free) {
                close_batch();
                free = pick();
            }
            slot = *free;
            slots[slot] = sym;
            changed = true;
        }
        used.insert(slot);
        age[slot] = position;
        batches.back().strokes.push_back({text_keys()[slot / 2], slot % 2 == 1});
    }
    if (changed) batches.back().keymap = slots;
    if (batches.back().strokes.empty() && batches.size() > 1) batches.pop_back();
    return batches;
}

std::string keymap_text(const Slots& slots) {
    std::string keycodes, symbols;
    auto add = [&](unsigned key, const std::string& syms, const char* type) {
        keycodes += fmt::format("    <K{}> = {};\n", key, key + 8);
        symbols +=
            fmt::format("    key <K{}> {{ type = \"{}\", symbols[Group1] = [ {} ] }};\n", key, type, syms);
    };
    // The type is named because inference could make a letter pair ALPHABETIC, and Caps Lock would
    // then change the level too.
    for (std::size_t k = 0; k < text_keys().size(); ++k)
        add(text_keys()[k], sym_name(slots[2 * k]) + ", " + sym_name(slots[2 * k + 1]), "TWO_LEVEL");
    add(kReturnKey, "Return", "ONE_LEVEL");
    add(kSpaceKey, "space", "ONE_LEVEL");
    // Evdev code 42 plus the same 8; text_keys() skips 42, so the two cannot collide.
    keycodes += "    <LFSH> = 50;\n";
    symbols += "    key <LFSH> { [ Shift_L ] };\n    modifier_map Shift { <LFSH> };\n";
    return "xkb_keymap {\n  xkb_keycodes \"velmora\" {\n    minimum = 8;\n    maximum = 255;\n" + keycodes +
           "  };\n  xkb_types \"velmora\" { include \"complete\" };\n"
           "  xkb_compatibility \"velmora\" { include \"complete\" };\n  xkb_symbols \"velmora\" {\n" +
           symbols + "  };\n};\n";
}

}  // namespace velmora_desktop::platform::typing::wayland
