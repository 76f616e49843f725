// The global-shortcut service as the pages use it, in the real Qt shell on the rig's display:
// registered from the main page, fired with xdotool, events reach only the registering page.
#include <gtest/gtest.h>

#include <QWebEngineView>

#include <cstdlib>

#include "app/app_state.h"
#include "base/command_dispatcher.h"
#include "shell/page_driver.h"
#include "shell/shell.h"
#include "shell/start.h"

// Xlib last: its macros clash with the Qt headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velmora_desktop {
namespace {

using testing::await_js;

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

class ShortcutService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        state_ = new AppState("http://127.0.0.1:9/api/v1");
        shell_ = new shell::Shell(shell::packed_config(), *state_, {});
        shell_->commands = make_catalogue(shell::service_commands(*shell_));
        shell::init(*shell_);
        // Both windows show the self-contained indicator page: it registers no shortcut itself.
        // Each load is awaited before the next starts, so no finished signal is missed.
        main_ = shell::create_window(*shell_, {"main", "overlay.html", "Velmora", 200, 100, true, false}).view;
        ASSERT_TRUE(testing::wait_loaded(main_));
        overlay_ = shell::create_window(*shell_, {"overlay", "overlay.html", "", 200, 100, false, false}).view;
        ASSERT_TRUE(testing::wait_loaded(overlay_));
        const char* record = R"((async () => {
            window.shortcutEvents = [];
            for (const name of ['global-shortcut:pressed', 'global-shortcut:released'])
                await velmora.listen(name, e => window.shortcutEvents.push([e.event, e.payload]));
        })())";
        ASSERT_TRUE(await_js(main_->page(), record));
        ASSERT_TRUE(await_js(overlay_->page(), record));
    }
    void TearDown() override { invoke(main_, "unregister_all", "{}"); }

    static Json invoke(QWebEngineView* view, const std::string& op, const std::string& args) {
        auto result = await_js(view->page(), "velmora.invoke('plugin:global-shortcut|" + op + "', " + args + ")");
        return result ? *result : Json("no answer");
    }
    // Waits until the page has recorded `n` events, then hands them over and forgets them.
    static Json events(QWebEngineView* view, std::size_t n) {
        auto result = await_js(view->page(), R"((async () => {
            for (let i = 0; i < 500 && window.shortcutEvents.length < )" + std::to_string(n) + R"(; i++)
                await new Promise(r => setTimeout(r, 10));
            return window.shortcutEvents.splice(0);
        })())");
        return result ? (*result)["ok"] : Json("no answer");
    }
    static Json event(const char* name, const char* shortcut, const char* state) {
        return Json::array({name, {{"shortcut", shortcut}, {"state", state}}});
    }

    static inline AppState* state_;
    static inline shell::Shell* shell_;
    static inline QWebEngineView* main_;
    static inline QWebEngineView* overlay_;
};

TEST_F(ShortcutService, HoldingTheDefaultCombinationGivesOnePressAndOneRelease) {
    EXPECT_EQ(invoke(main_, "register", "{shortcut: 'CommandOrControl+Shift+Space'}"), (Json{{"ok", nullptr}}));
    xdotool("keydown ctrl shift space");
    EXPECT_EQ(events(main_, 1), Json::array({event("global-shortcut:pressed", "CommandOrControl+Shift+Space", "Pressed")}));
    xdotool("keydown space");  // what a held key repeats
    xdotool("keyup space shift ctrl");
    EXPECT_EQ(events(main_, 1),
              Json::array({event("global-shortcut:released", "CommandOrControl+Shift+Space", "Released")}));
    EXPECT_EQ(events(overlay_, 0), Json::array());  // only the registering page hears it
}

TEST_F(ShortcutService, UnregisterAndUnregisterAllSilenceTheCombination) {
    invoke(main_, "register", "{shortcut: 'CommandOrControl+Shift+Space'}");
    invoke(main_, "register", "{shortcut: 'Alt+F9'}");
    EXPECT_EQ(invoke(main_, "unregister", "{shortcut: 'Alt+F9'}"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(invoke(main_, "unregister_all", "{}"), (Json{{"ok", nullptr}}));
    xdotool("keydown ctrl shift space keyup space shift ctrl keydown alt F9 keyup F9 alt");
    // A combination registered afterwards fires; had the old ones fired, they would come first.
    invoke(main_, "register", "{shortcut: 'F10'}");
    xdotool("key F10");
    EXPECT_EQ(events(main_, 2), Json::array({event("global-shortcut:pressed", "F10", "Pressed"),
                                             event("global-shortcut:released", "F10", "Released")}));
}

TEST_F(ShortcutService, RegistrationErrorsAreRejections) {
    EXPECT_EQ(invoke(main_, "register", "{shortcut: 'Ctrl+Shift+Space'}"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(invoke(main_, "register", "{shortcut: 'Control+Shift+Space'}"),
              (Json{{"err", "\"Control+Shift+Space\" is already registered"}}));
    EXPECT_EQ(invoke(main_, "register", "{shortcut: 'Ctrl+Nope'}"),
              (Json{{"err", "invalid shortcut \"Ctrl+Nope\": unknown key \"Nope\""}}));
    EXPECT_EQ(invoke(main_, "register", "{}"), (Json{{"err", "invalid args `shortcut` for command `register`"}}));

    // Another client holds Alt+F11; the page gets the reason and the process lives on.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode f11 = XKeysymToKeycode(other, XK_F11);
    XGrabKey(other, f11, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    EXPECT_EQ(invoke(main_, "register", "{shortcut: 'Alt+F11'}"),
              (Json{{"err", "this combination is already in use by another application"}}));
    XUngrabKey(other, f11, Mod1Mask, DefaultRootWindow(other));
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_EQ(invoke(main_, "register", "{shortcut: 'Ctrl+F12'}"), (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace velmora_desktop
