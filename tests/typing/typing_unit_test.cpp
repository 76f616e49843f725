// Typing without a display (the failure texts) and the pure key planning of the X11 layer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.h"
#include "platform/accessibility.h"
#include "platform/linux/typing_plan.h"
#include "typing/typing.h"

namespace velmora_desktop {
namespace {

namespace x11 = platform::typing::x11;

TEST(TypingWithoutDisplay, FailsWithAClearTextAndTypesNothing) {
    struct Case {
        const char* display;  // nullptr: unset
        std::string error;
    };
    for (const Case& c : {Case{nullptr, "No X display to type into (DISPLAY is not set)"},
                          Case{":4093", "Cannot open the X display \":4093\" to type into"}}) {
        if (c.display) setenv("DISPLAY", c.display, 1);
        else unsetenv("DISPLAY");
        EXPECT_EQ(typing::type_text("abc"), c.error);
        EXPECT_EQ(typing::type_token(""), c.error);  // the instance is created even for no text
        EXPECT_EQ(commands::type_text("abc").error, c.error);
        EXPECT_FALSE(platform::accessibility_trusted());
        EXPECT_FALSE(platform::request_accessibility());
    }
}

TEST(KeysymsForText, MapsLineBreaksLatin1UnicodeAndSkipsControls) {
    struct Case {
        std::string text;
        std::vector<x11::Sym> keysyms;
    };
    const x11::Sym ret = 0xff0d;
    for (const Case& c : std::vector<Case>{
             {"", {}},
             {" a~", {0x20, 0x61, 0x7e}},
             {"a\nb", {0x61, ret, 0x62}},
             {"a\r\nb\rc", {0x61, ret, 0x62, ret, 0x63}},  // CR LF is one line break
             {"\n\n", {ret, ret}},
             {"\x01\x1b\x7f", {}},  // never typed: they would edit or escape in the target app
             {"a\tb\t", {0x61, 0x62}},  // nor Tab, which would move the focus elsewhere
             {"\xC3\xA9\xC3\x9F", {0xe9, 0xdf}},                    // é ß: Latin-1 keysyms
             {"\xE2\x82\xAC\xE2\x80\x94", {0x10020ac, 0x1002014}},  // € —
             {"\xF0\x9F\x98\x80", {0x101f600}},
             {"\xFF", {0x100fffd}},
         }) {
        EXPECT_EQ(x11::keysyms_for_text(c.text), c.keysyms) << c.text;
    }
}

TEST(PlanTyping, UsesTheLayoutThenSpareKeyCodesInBatches) {
    // Key codes 8..13: a/A, b/B, empty, empty (a modifier), empty, space.
    x11::Keymap keymap{8, 2, {'a', 'A', 'b', 'B', 0, 0, 0, 0, 0, 0, ' ', 0}, {false, false, false, true, false, false}};
    const x11::Plan plan = x11::plan_typing(keymap, {'a', 'A', 0xe9, ' ', 0xe9, 0x10020ac, 0xfc, 'b'});
    ASSERT_TRUE(plan.error.empty());
    ASSERT_EQ(plan.batches.size(), 2u);
    const auto& first = plan.batches[0];
    EXPECT_EQ(first.remap, (std::vector<std::pair<unsigned, x11::Sym>>{{10, 0xe9}, {12, 0x10020ac}}));
    std::vector<std::pair<unsigned, bool>> strokes;
    for (const auto& s : first.strokes) strokes.emplace_back(s.keycode, s.shift);
    EXPECT_EQ(strokes, (std::vector<std::pair<unsigned, bool>>{{8, false}, {8, true}, {10, false}, {13, false},
                                                                {10, false}, {12, false}}));
    const auto& second = plan.batches[1];
    EXPECT_EQ(second.remap, (std::vector<std::pair<unsigned, x11::Sym>>{{10, 0xfc}}));
    ASSERT_EQ(second.strokes.size(), 2u);
    EXPECT_EQ(second.strokes[1].keycode, 9u);

    x11::Keymap full{8, 2, {'a', 'A'}, {false}};
    EXPECT_FALSE(x11::plan_typing(full, {0xe9}).error.empty());
    EXPECT_TRUE(x11::plan_typing(full, {'a', 'A'}).error.empty());
}

}  // namespace
}  // namespace velmora_desktop
