// Our shortcut in the desktop portal's words, and the portal's names and answers.
#include "platform/linux/wayland/portal_shortcuts.h"

#include <gtest/gtest.h>

namespace velmora_desktop::platform::portal {
namespace {

KeyChord chord(std::string key, bool primary, bool shift = false, bool alt = false, bool super = false) {
    KeyChord c;
    c.key = std::move(key);
    c.primary = primary;
    c.shift = shift;
    c.alt = alt;
    c.super = super;
    return c;
}

TEST(PortalShortcuts, ChordsBecomePreferredTriggers) {
    KeyChord control_only = chord("F9", false);
    control_only.control = true;
    const struct {
        KeyChord chord;
        std::string trigger;
    } cases[] = {
        {chord("Space", true, true), "CTRL+SHIFT+space"},
        {chord("A", false, false, true), "ALT+a"},  // letters by their lower-case names
        {chord("D", true, true, true, true), "CTRL+ALT+SHIFT+LOGO+d"},
        {chord("F12", false, false, false, true), "LOGO+F12"},
        {control_only, "CTRL+F9"},
        {chord("Semicolon", true), "CTRL+semicolon"},
        {chord("7", true), "CTRL+7"},
        {chord("NoSuchKey", true), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chord.key);
        EXPECT_EQ(portal_trigger(c.chord), c.trigger);
    }
    // A changed shortcut is a new id, so the desktop cannot keep the old keys for it.
    EXPECT_NE(portal_shortcut_id("CTRL+SHIFT+space"), portal_shortcut_id("CTRL+ALT+space"));
}

TEST(PortalShortcuts, RequestPathsAndAnswers) {
    EXPECT_EQ(request_path_sender(":1.42"), "1_42");
    EXPECT_EQ(request_path_sender(":1.1017"), "1_1017");
    EXPECT_EQ(response_text(0), "");
    EXPECT_NE(response_text(1).find("cancelled"), std::string::npos);
    EXPECT_NE(response_text(2).find("refused"), std::string::npos);
    EXPECT_NE(response_text(7).find("refused"), std::string::npos);
}

}  // namespace
}  // namespace velmora_desktop::platform::portal
