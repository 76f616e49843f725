// Tray menu, icon and link handling against a fake shell; the real tray icon is exercised in
// the rig (tests/tray/*.mjs).
#include "tray/tray.h"

#include <gtest/gtest.h>

#include "base/links.h"
#include "base/log.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace velmora_desktop {
namespace {

using testing::FakeApp;
using testing::LogCapture;

// The core logger's lines as "<level>: <message>".
struct CoreLog : LogCapture {
    // The pattern holds only level and message, with no time or thread, so the expected lines in
    // the tables below can be fixed text.
    CoreLog() : LogCapture(log::core(), "%l: %v") {}
};
using Calls = std::vector<std::string>;

// Compared as a whole list, so the order counts: the policy switches before the window is shown,
// and focus comes last. Cases that must leave the policy alone spell out just the last two calls.
const Calls kToFront{"policy regular", "show main", "focus main"};

TEST(TrayMenu, ItemsInOrderWithTheRetryEntryHiddenUntilThereIsSomethingToRetry) {
    FakeApp fake;
    ASSERT_EQ(tray::setup_tray(fake.handle), std::nullopt);
    struct Item {
        const char* id;
        const char* text;
        bool visible;
    };
    const std::vector<Item> expected = {{"show", "Open Velmora", true},
                                        {"retry", "Retry last dictation", false},
                                        {"feedback", "Send Feedback", true},
                                        {"", "", true},
                                        {"quit", "Quit", true}};
    // An ASSERT, because the loop below indexes fake.menu by the length of the expected table and
    // would read past a shorter menu.
    ASSERT_EQ(fake.menu.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fake.menu[i].id, expected[i].id);
        EXPECT_EQ(fake.menu[i].text, expected[i].text);
        EXPECT_EQ(fake.menu[i].visible, expected[i].visible) << fake.menu[i].id;
    }
    // Index 1 is the retry entry, as the loop above has just confirmed. Showing and hiding are
    // both checked, so the entry can be toggled again after set-up.
    EXPECT_EQ(tray::show_retry_item(fake.handle, true), std::nullopt);
    EXPECT_TRUE(fake.menu[1].visible);
    EXPECT_EQ(tray::show_retry_item(fake.handle, false), std::nullopt);
    EXPECT_FALSE(fake.menu[1].visible);
}

TEST(TrayMenu, MissingTrayStopsStartUp) {
    FakeApp fake;
    fake.has_tray = false;
    // The failure comes back as the returned text; a nullopt here would mean success.
    EXPECT_EQ(tray::setup_tray(fake.handle), "tray not found");
}

// Every row gets its own FakeApp, so calls, events and exits never add up across rows. An unknown
// id such as "other" must have no effect at all.
TEST(TrayMenu, HandlersByItem) {
    struct Case {
        const char* id;
        bool main_exists;
        Calls calls;
        std::size_t feedback_events;
        std::vector<int> exits;
        // The default lets every row but "retry" leave this column out.
        std::size_t retry_events = 0;
    } cases[] = {
        {"show", true, kToFront, 0, {}}, {"show", false, {}, 0, {}}, {"feedback", true, kToFront, 1, {}},
        {"feedback", false, {}, 1, {}},  {"quit", true, {}, 0, {0}}, {"retry", true, kToFront, 0, {}, 1},
        {"other", true, {}, 0, {}},
    };
    for (const auto& c : cases) {
        FakeApp fake;
        // With no main window even the policy call is absent: "show" then does nothing, while
        // "feedback" still sends its one event.
        if (!c.main_exists) fake.windows.erase("main");
        tray::setup_tray(fake.handle);
        fake.on_menu_item(c.id);
        EXPECT_EQ(fake.calls, c.calls) << c.id;
        auto feedback = fake.events_named("tray:feedback");
        EXPECT_EQ(feedback.size(), c.feedback_events) << c.id;
        // The size check above does not stop the test on failure, so this guard keeps feedback[0]
        // from reading an empty list.
        if (!feedback.empty()) {
            EXPECT_EQ(feedback[0].payload, "null");
        }
        EXPECT_EQ(fake.exits, c.exits) << c.id;
        EXPECT_EQ(fake.events_named("tray:retry-last").size(), c.retry_events) << c.id;
    }
}

TEST(TrayIcon, ClicksBringTheWindowForwardOtherEventsDoNot) {
    FakeApp fake;
    tray::setup_tray(fake.handle);
    // The two ignored events come first, while the call list is still empty; after the real click
    // the emptiness check could no longer tell them apart from it.
    fake.on_tray_click(TrayClick::DoubleClick);
    fake.on_tray_click(TrayClick::Other);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(fake.policy, ActivationPolicy::Accessory);
    fake.on_tray_click(TrayClick::Click);
    EXPECT_EQ(fake.calls, kToFront);
    EXPECT_EQ(fake.policy, ActivationPolicy::Regular);
}

TEST(SecondLaunch, ShowsAndFocusesWithoutChangingThePolicy) {
    FakeApp fake;
    // The arguments and folder passed here leave no trace in the expected calls. The result is
    // kToFront without its policy step.
    tray::on_second_launch(fake.handle, {"--anything"}, "/tmp");
    EXPECT_EQ(fake.calls, (Calls{"show main", "focus main"}));
    EXPECT_EQ(fake.policy, ActivationPolicy::Accessory);
}

TEST(DeepLinks, LogEveryUrlAndShowTheWindowForOurScheme) {
    struct Case {
        std::vector<std::string> urls;
        std::vector<std::string> lines;
        Calls calls;
    } cases[] = {
        {{"velmora://abc"},
         {"info: [deep-link] Received URL: velmora://abc",
          "warning: [deep-link] Unknown deep link host: \"abc\""},
         {"show main", "focus main"}},
        {{"VELMORA://user@abc:9/x?y"},
         {"warning: [deep-link] Unknown deep link host: \"abc\""},
         {"show main", "focus main"}},
        {{"velmora:abc"},
         {"warning: [deep-link] Unknown deep link host: (none)"},
         {"show main", "focus main"}},
        {{"https://abc"}, {"info: [deep-link] Received URL: https://abc"}, {}},
        {{"velmora://a\nwarning: forged"},
         {"info: [deep-link] Received URL: velmora://a\\x0Awarning: forged",
          "warning: [deep-link] Unknown deep link host: \"a\\x0Awarning\""},
         {"show main", "focus main"}},
        {{"mailto:x@y", "velmora://one", "velmora://two"},
         {"info: [deep-link] Received URL: mailto:x@y",
          "warning: [deep-link] Unknown deep link host: \"one\"",
          "warning: [deep-link] Unknown deep link host: \"two\""},
         {"show main", "focus main", "show main", "focus main"}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        FakeApp fake;
        CoreLog log;
        tray::on_deep_links(fake.handle, c.urls);
        // Each expected line is looked up by itself, so their order is not part of the check.
        for (const auto& line : c.lines) EXPECT_TRUE(log.has_line(line)) << line << "\n" << log.text();
        EXPECT_EQ(fake.calls, c.calls) << log.text();
        EXPECT_EQ(fake.policy, ActivationPolicy::Accessory);
    }
}

TEST(Links, SchemeAndHost) {
    struct Case {
        const char* url;
        const char* scheme;
        std::optional<std::string> host;
    } cases[] = {
        {"velmora://abc", "velmora", "abc"},
        {"velmora://abc/path?q#f", "velmora", "abc"},
        {"velmora://", "velmora", std::nullopt},
        {"velmora:abc", "velmora", std::nullopt},
        {"https://[::1]:8080/", "https", "[::1]"},
        {"no scheme", "", std::nullopt},
        {"://abc", "", std::nullopt},
        {"1http://abc", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parts = links::split_link(c.url);
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
    }
}

}  // namespace
}  // namespace velmora_desktop
