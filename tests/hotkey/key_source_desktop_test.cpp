// The tap on the X11 key source, driven by real key events (xdotool through XTest) in the rig.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/commands.h"
#include "hotkey/hotkey.h"
#include "hotkey_log.h"
#include "support/fake_app.h"

namespace velmora_desktop {
namespace {

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// The tap keeps its handle for the rest of the process.
testing::FakeApp& app() {
    static auto* fake = new testing::FakeApp;
    return *fake;
}

class KeySource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::log_lines();  // listening before the tap thread's first line
        ASSERT_TRUE(commands::start_hotkey(app().handle, "").ok);
        ASSERT_TRUE(testing::log_lines().wait_for_line("info Persistent hotkey tap initialized"));
    }
    std::size_t count(const std::string& name) { return app().events_named(name).size(); }
};

TEST_F(KeySource, CombinationSetWithStartHotkeyFiresOncePerHold) {
    ASSERT_TRUE(commands::start_hotkey(app().handle, "CommandOrControl+Shift+K").ok);
    const std::size_t pressed = count("hotkey:pressed"), released = count("hotkey:released");

    xdotool("keydown ctrl shift k");
    ASSERT_TRUE(app().wait_for("hotkey:pressed", pressed + 1));
    xdotool("keydown k");  // a repeat of the held key
    xdotool("keyup k shift ctrl");
    ASSERT_TRUE(app().wait_for("hotkey:released", released + 1));

    // Shift+K is not the combination; the next real press shows that nothing came in between.
    xdotool("key shift+k");
    xdotool("keydown ctrl shift k keyup k shift ctrl");
    ASSERT_TRUE(app().wait_for("hotkey:released", released + 2));
    EXPECT_EQ(count("hotkey:pressed"), pressed + 2);
}

TEST_F(KeySource, ModifierStateComesFromTheKeyboard) {
    ASSERT_TRUE(commands::update_hotkey("Alt+Space").ok);
    const std::size_t pressed = count("hotkey:pressed"), released = count("hotkey:released");
    xdotool("key space");  // no Alt: passes
    xdotool("keydown alt space keyup space alt");
    ASSERT_TRUE(app().wait_for("hotkey:released", released + 1));
    EXPECT_EQ(count("hotkey:pressed"), pressed + 1);

    ASSERT_TRUE(commands::stop_hotkey().ok);
    xdotool("keydown alt space keyup space alt");
    ASSERT_TRUE(commands::update_hotkey("F5").ok);
    xdotool("key F5");
    ASSERT_TRUE(app().wait_for("hotkey:pressed", pressed + 2));
    EXPECT_EQ(count("hotkey:pressed"), pressed + 2);  // nothing while stopped
    ASSERT_TRUE(commands::stop_hotkey().ok);
}

TEST(Accessibility, TypingIsPossibleOnThisDisplay) {
    EXPECT_TRUE(commands::check_accessibility_permission().value.get<bool>());
    EXPECT_TRUE(commands::open_accessibility_settings().ok);
}

}  // namespace
}  // namespace velmora_desktop
