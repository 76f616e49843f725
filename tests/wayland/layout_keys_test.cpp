// Plain key strokes in the user's layout: replayed on the same keymap, they give the text exactly;
// a text with a character the layout lacks gets none (it is pasted instead).
#include "platform/linux/wayland/layout_keys.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>
#include <string>

#include "platform/linux/typing_plan.h"

namespace velmora_desktop::platform::typing::layout {
namespace {

using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

Keymap keymap_of(const char* layouts) {
    static xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    return Keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
}

// What a program with this keymap receives from the strokes: the text of each key press that is
// not a modifier, with every key let go by the end.
std::string replay(xkb_keymap* keymap, const Strokes& strokes) {
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap), &xkb_state_unref);
    std::set<int> down;
    std::string out;
    for (const auto& [code, press] : strokes) {
        const xkb_keycode_t key = static_cast<xkb_keycode_t>(code) + 8;
        if (press) {
            EXPECT_TRUE(down.insert(code).second) << "key " << code << " pressed twice";
            const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), key);
            if (sym == XKB_KEY_Return) {
                out += '\n';
            } else {
                char utf8[8] = {};
                if (xkb_state_key_get_utf8(state.get(), key, utf8, sizeof utf8) > 0) out += utf8;
            }
        } else {
            EXPECT_EQ(down.erase(code), 1u) << "key " << code << " let go but not down";
        }
        xkb_state_update_key(state.get(), key, press ? XKB_KEY_DOWN : XKB_KEY_UP);
    }
    EXPECT_TRUE(down.empty());
    return out;
}

TEST(LayoutKeys, TextInTheLayoutIsKeyedExactlyAndAnythingElseIsLeftToThePaste) {
    struct Case {
        const char* layout;
        std::string text;
        bool keyed;
    };
    const std::string ascii = "Hello, World! 0123456789 ~`!@#$%^&*()-_=+[]{}\\|;:'\",.<>/?\nnext line";
    const Case cases[] = {
        {"us", ascii, true},
        {"us", "café", false},  // é is not on a US keyboard
        {"us", "€", false},
        // y and z swapped, the signs elsewhere, some on AltGr
        {"de", "Hello, World! 0123456789 !@#$%&*()-_=+[]{}\\|;:'\",.<>/?\nnext line", true},
        {"de", "2^3", false},             // ^ is a dead key there
        {"de", "Grüße € 5 @ {x}", true},  // ü ß on their keys; € @ { } on AltGr
        {"de", "café", false},            // é only behind a dead key
        {"fr", "été à 1 A q", true},      // é à on plain keys, digits with Shift
        {"ru", "Привет", true},
        {"ru", "hello", false},
        {"us,de", "hello", false},  // two layouts: which one is active is not known
        {"us", "你😀", false},       // CJK and an emoji
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + ": " + c.text);
        Keymap keymap = keymap_of(c.layout);
        ASSERT_TRUE(keymap);
        const auto strokes = strokes_for(keymap.get(), x11::keysyms_for_text(c.text));
        ASSERT_EQ(strokes.has_value(), c.keyed);
        if (strokes) {
            EXPECT_EQ(replay(keymap.get(), *strokes), c.text);
        }
    }
}

TEST(LayoutKeys, DigitsAndSignsStayOffTheKeypad) {
    Keymap keymap = keymap_of("us");
    const auto strokes = strokes_for(keymap.get(), x11::keysyms_for_text("1+2*3-4/5.6\n"));
    ASSERT_TRUE(strokes);
    for (const auto& [code, press] : *strokes) {
        EXPECT_FALSE(code >= 71 && code <= 83) << "keypad key " << code;  // KEY_KP7 .. KEY_KPDOT
        EXPECT_NE(code, 96) << "keypad Enter";                            // KEY_KPENTER
        EXPECT_NE(code, 98) << "keypad slash";
        EXPECT_NE(code, 55) << "keypad asterisk";
    }
}

}  // namespace
}  // namespace velmora_desktop::platform::typing::layout
