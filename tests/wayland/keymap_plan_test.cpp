// The virtual keyboard's keymap planning: text keys only, uploads only when needed.
#include "platform/linux/wayland/keymap_plan.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <set>

#include "platform/linux/typing_plan.h"

namespace velmora_desktop::platform::typing::wayland {
namespace {

// Replays the plan against its keymaps: the keysyms that would arrive.
std::vector<Sym> replay(const Slots& start, const std::vector<Batch>& batches) {
    // The keymap in force carries over: a batch without its own types on the last one uploaded, or
    // on the start slots if there was none.
    Slots slots = start;
    std::vector<Sym> out;
    for (const Batch& b : batches) {
        if (b.keymap) slots = *b.keymap;
        for (const Stroke& s : b.strokes) {
            // Return and space have fixed keys outside the slots, so their keysyms are written out
            // here instead of looked up.
            if (s.key == kReturnKey)
                out.push_back(0xff0d);
            else if (s.key == kSpaceKey)
                out.push_back(0x20);
            else {
                auto k = std::find(text_keys().begin(), text_keys().end(), s.key);
                EXPECT_NE(k, text_keys().end()) << "key " << s.key << " is not a text key";
                // Each text key owns two neighbouring slots, plain then Shift: the second key
                // (index 1) with Shift reads slots[3].
                out.push_back(slots[2 * (k - text_keys().begin()) + (s.shift ? 1 : 0)]);
            }
        }
    }
    return out;
}

TEST(KeymapPlan, TextArrivesExactlyWithUploadsOnlyWhereNeeded) {
    std::string many;  // more distinct characters than one keymap holds
    // Builds the three-byte UTF-8 form by hand: U+4E00 becomes E4 B8 80.
    for (char32_t c = 0x4e00; c < 0x4e00 + 150; ++c)
        many += std::string{char(0xe0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
    struct Case {
        const char* name;
        std::string text;
        std::size_t uploads;
    };
    // ASCII needs no upload because the initial slots already carry it. The 150 distinct
    // characters exceed the 96 slots (48 keys, two levels each), so they take two keymaps.
    const Case cases[] = {
        {"ASCII with Shift, a space and a line break", "Hello, World!\nok? [a|b] ~`", 0},
        {"accents, symbols, CJK and an emoji", "café — ü € ß\n日本語 🎉", 1},
        {"more characters than one keymap holds", many, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto syms = x11::keysyms_for_text(c.text);
        const auto batches = plan(initial_slots(), syms);
        // Planning and replay must start from the same slots, or batches that rely on the initial
        // keymap would decode wrongly. Comparing whole sequences also catches lost, doubled or
        // reordered characters.
        EXPECT_EQ(replay(initial_slots(), batches), syms);
        std::size_t uploads = 0;
        for (const Batch& b : batches) uploads += b.keymap ? 1 : 0;
        EXPECT_EQ(uploads, c.uploads);
    }
}

TEST(KeymapPlan, NeverPutsTextOnEditingOrFunctionKeys) {
    // Escape, Backspace, Tab, Enter (Return only), Ctrl, Shift, Alt, Caps Lock, F-keys, keypad,
    // arrows, Home/End, Insert/Delete.
    const std::set<unsigned> text(text_keys().begin(), text_keys().end());
    // These are evdev key codes, the same numbering as text_keys().
    for (unsigned editing : {1u,  14u,  15u,  28u,  29u,  42u,  54u,  56u,  58u,  59u,  68u, 87u,
                             96u, 102u, 103u, 104u, 105u, 106u, 107u, 108u, 109u, 110u, 111u})
        EXPECT_EQ(text.count(editing), 0u) << editing;
    // Pins the capacity that the upload counts above depend on.
    EXPECT_EQ(text_keys().size(), 48u);
}

TEST(KeymapPlan, KeymapTextCompilesWithTheCharactersOnTheirLevels) {
    Slots slots = initial_slots();
    // Index 1 is key 0 with Shift; its plain slot 0 keeps the initial character, which is checked
    // below.
    slots[1] = 0xe9;        // é on the Shift level of the first key (evdev 2)
    slots[2] = 0x1001f389;  // 🎉 on the second key (evdev 3)
    const std::string text = keymap_text(slots);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_NE(context, nullptr);
    xkb_keymap* keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr) << text;
    xkb_state* state = xkb_state_new(keymap);
    // XKB key codes are evdev codes plus 8, so evdev 2 is looked up as 10.
    EXPECT_EQ(xkb_state_key_get_one_sym(state, 2 + 8), xkb_keysym_t('1'));
    EXPECT_EQ(xkb_state_key_get_one_sym(state, 3 + 8), xkb_keysym_t(0x1001f389));
    EXPECT_EQ(xkb_state_key_get_one_sym(state, 28 + 8), xkb_keysym_t(0xff0d));
    // Sets the depressed modifier mask directly, with no Shift key event; bit 0 is Shift.
    xkb_state_update_mask(state, 1, 0, 0, 0, 0, 0);  // Shift, as the typing sends it
    EXPECT_EQ(xkb_state_key_get_one_sym(state, 2 + 8), xkb_keysym_t(0xe9));
    // A key whose slots were not touched still gives its initial Shift character.
    EXPECT_EQ(xkb_state_key_get_one_sym(state, 30 + 8), xkb_keysym_t('A'));
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
}

}  // namespace
}  // namespace velmora_desktop::platform::typing::wayland
