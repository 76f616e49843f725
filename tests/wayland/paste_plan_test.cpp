// Typing by paste: the text pasted, what becomes of the user's clipboard, and what is reported.
#include "platform/linux/wayland/paste_plan.h"

#include <gtest/gtest.h>

namespace velmora_desktop::platform::paste {
namespace {

TEST(PastePlan, TextKeepsEveryCharacterAndLineBreaksOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"café — ü € ß\n漢字かな 🎙️", "café — ü € ß\n漢字かな 🎙️"},
        {"one\r\ntwo\rthree", "one\ntwo\nthree"},
        {"tab\there\x1b[31m\x7f", "tabhere[31m"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(paste_text(c.in), c.out) << c.in;
}

TEST(PastePlan, TheUsersClipboardComesBackUnlessTheyCopiedMeanwhile) {
    const struct {
        bool had;
        std::size_t types;
        bool ours;
        Restore action;
    } cases[] = {
        {true, 3, true, Restore::Saved},   {false, 0, true, Restore::Empty},
        {true, 0, true, Restore::Empty},   // its owner hung or died: nothing could be read
        {true, 3, false, Restore::Leave},  // the user copied something while the paste ran
        {false, 0, false, Restore::Leave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "had " << c.had << " types " << c.types << " ours " << c.ours);
        EXPECT_EQ(restore_action(c.had, c.types, c.ours), c.action);
    }
}

TEST(PastePlan, OnlyTextAProgramReadIsReportedTyped) {
    EXPECT_EQ(paste_outcome(true, true), std::nullopt);
    EXPECT_TRUE(paste_outcome(true, false).has_value());  // the caller falls back to the clipboard
    EXPECT_TRUE(paste_outcome(false, false).has_value());
}

}  // namespace
}  // namespace velmora_desktop::platform::paste
