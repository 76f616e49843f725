// Shortcut notations and tool output, read without any OS: the tap's key-part table, the
// global-shortcut service's notation, and the Fn-usage preference as the tool prints it.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "hotkey/accelerator.h"
#include "hotkey/combination.h"
#include "hotkey/fn_usage.h"

namespace velmora_desktop::hotkey {
namespace {

TEST(KeyParts, TableOfCodes) {
    // Names match by exact case: "A" has a code, "a" has none. Since 0 is the real code of "A", a
    // missing code has to be an empty optional and not 0. "F01" and "F0" show that the function
    // keys are matched as names, not read as loose numbers.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"A", 0},       {"S", 1},       {"Z", 6},       {"B", 11},      {"Q", 12},      {"O", 31},
        {"K", 40},      {"M", 46},      {"0", 29},      {"1", 18},      {"5", 23},      {"6", 22},
        {"9", 25},      {"Space", 49},  {"Enter", 36},  {"Return", 36}, {"Tab", 48},    {"Escape", 53},
        {"Delete", 51}, {"Backspace", 51}, {"Up", 126}, {"Down", 125},  {"Left", 123},  {"Right", 124},
        {"F1", 122},    {"F5", 96},     {"F10", 109},   {"F12", 111},   {"F", 3},
        {"a", {}},      {"space", {}},  {"F13", {}},    {"F0", {}},     {"F01", {}},    {"", {}},
        {";", {}},      {"Semicolon", {}}, {"SPACE", {}},
    };
    for (const auto& [part, code] : cases) EXPECT_EQ(key_code_of(part), code) << part;
}

TEST(KeyParts, CombinationsReadModifiersBeforeTheKey) {
    auto c = parse_combination("CommandOrControl+Shift+Space");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->keycode, 49);
    EXPECT_TRUE(c->command_or_control && c->shift && !c->alt);

    // "Hyper" is dropped and Alt still counts, whereas parse_accelerator refuses "Hyper+K" with an
    // error.
    auto unknown_modifier = parse_combination("Hyper+Alt+K");  // unknown parts before the key are ignored
    ASSERT_TRUE(unknown_modifier);
    EXPECT_TRUE(unknown_modifier->alt && !unknown_modifier->command_or_control);

    // The trailing plus leaves an empty last part, and the last part has to be the key.
    EXPECT_FALSE(parse_combination("Shift+Space+"));
    EXPECT_FALSE(parse_combination("shift+space"));
    EXPECT_TRUE(parse_combination("F5"));  // a key alone is a combination without modifiers
}

TEST(Accelerators, Notation) {
    struct Case {
        std::string text;
        std::string key;  // empty: expect an error
        // CommandOrControl sets primary while Ctrl sets control, so the chord keeps which one was
        // written; Command sets super.
        bool primary, control, shift, alt, super;
    };
    // Unlike the tap's table, this notation ignores case and blanks around a part, and it settles
    // on one name per key: "k" becomes "K", "ArrowUp" becomes "Up" and "Return" becomes "Enter".
    const std::vector<Case> cases = {
        {"CommandOrControl+Shift+Space", "Space", true, false, true, false, false},
        {"CmdOrCtrl+shift+space", "Space", true, false, true, false, false},
        {"Ctrl+Alt+k", "K", false, true, false, true, false},
        {"Super+Option+F12", "F12", false, false, false, true, true},
        {"Command + Semicolon", "Semicolon", false, false, false, false, true},
        {"F5", "F5", false, false, false, false, false},
        {"Shift+ArrowUp", "Up", false, false, true, false, false},
        {"Control+Return", "Enter", false, true, false, false, false},
        {"Alt+7", "7", false, false, false, true, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // ASSERT ends the test here, before the lines below would dereference an empty chord.
        ASSERT_TRUE(parsed.chord) << c.text << ": " << parsed.error;
        EXPECT_EQ(parsed.chord->key, c.key) << c.text;
        EXPECT_EQ(parsed.chord->primary, c.primary) << c.text;
        EXPECT_EQ(parsed.chord->control, c.control) << c.text;
        EXPECT_EQ(parsed.chord->shift, c.shift) << c.text;
        EXPECT_EQ(parsed.chord->alt, c.alt) << c.text;
        EXPECT_EQ(parsed.chord->super, c.super) << c.text;
    }
}

TEST(Accelerators, ErrorsNameTheProblem) {
    // An empty part at the end means the key is missing, but one in the middle is an error of its
    // own. Only the last part can be the key, so in "Control+K+L" the K is read as a modifier and
    // refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "invalid shortcut \"\": no key"},
        {"Control+Shift", "invalid shortcut \"Control+Shift\": no key"},
        {"Control+", "invalid shortcut \"Control+\": no key"},
        {"Control++K", "invalid shortcut \"Control++K\": empty part"},
        {"Hyper+K", "invalid shortcut \"Hyper+K\": unknown modifier \"Hyper\""},
        {"Control+K+L", "invalid shortcut \"Control+K+L\": unknown modifier \"K\""},
        {"Control+F25", "invalid shortcut \"Control+F25\": unknown key \"F25\""},
        {"Control+é", "invalid shortcut \"Control+é\": unknown key \"é\""},
    };
    for (const auto& [text, error] : cases) {
        auto parsed = parse_accelerator(text);
        EXPECT_FALSE(parsed.chord) << text;
        EXPECT_EQ(parsed.error, error);
    }
}

TEST(FnUsage, ToolOutput) {
    // Accepted is one decimal integer with at most one sign and optional whitespace around it,
    // within 32 bits: 2147483647 passes, 2147483648 gives no value. The minimum is written as
    // -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"2\n", 2},          {"0", 0},           {"  -1 \r\n", -1},   {"+3\n", 3},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"2147483648", {}},  {"", {}},           {"\n", {}},          {"garbage\n", {}},
        {"2 3", {}},         {"0x2", {}},        {"+", {}},           {"-", {}},
        {"+-2", {}},         {"++2", {}},        {"2.0", {}},         {"two", {}},
    };
    for (const auto& [output, value] : cases) EXPECT_EQ(parse_fn_usage(output), value) << '"' << output << '"';
}

TEST(FnUsage, InvalidBytesAreReplaced) {
    EXPECT_EQ(utf8_lossy("plain"), "plain");
    EXPECT_EQ(utf8_lossy("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
    // The literal is split because a hex escape takes in every hex digit that follows, so "\xFFb"
    // would be read as one escape.
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("\xC3"), "\xEF\xBF\xBD");           // cut short
    // C0 can never begin a valid sequence and AF cannot stand alone, so each byte gets its own
    // replacement character.
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    // Only the absence of the ED byte is checked, which leaves the number of replacement
    // characters open.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80").find("\xED"), std::string::npos);  // surrogate
}

}  // namespace
}  // namespace velmora_desktop::hotkey
