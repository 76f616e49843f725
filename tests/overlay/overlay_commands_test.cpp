// The overlay commands and start-up functions against a fake shell (no display here); the real
// window is exercised in the rig tests next to this file.
#include <gtest/gtest.h>

#include "overlay/commands.h"
#include "overlay/overlay.h"
#include "base/log.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace velmora_desktop {
namespace {

using testing::FakeApp;
using testing::FakeWindow;
using testing::LogCapture;

// The core logger's lines as "<level>: <message>".
struct CoreLog : LogCapture {
    CoreLog() : LogCapture(log::core(), "%l: %v") {}
};

// One 1440 x 900 Retina display with a 70-point Dock at the bottom.
struct OverlayTest : ::testing::Test {
    FakeApp fake;
    overlay::OverlayState state;
    // In physical pixels with scale 2, so 1440 x 900 points, the same display as the screen
    // record, which is in points.
    const MonitorRecord retina{0, 0, 2880, 1800, 2};

    OverlayTest() {
        // With no overlay window at the start, init_overlay has to create it, and a test can also
        // run commands before it exists.
        fake.windows.erase("overlay");
        fake.screen_list = {{{0, 0, 1440, 900}, {0, 25, 1440, 805}}};
        fake.monitor_list = std::vector<MonitorRecord>{retina};
        fake.primary = retina;
        fake.window_monitor = retina;
    }
    // Indexing adds an empty record when there is none, so a test that checks for absence must
    // count the key instead of calling this.
    FakeWindow& overlay() { return fake.geometry["overlay"]; }
};

TEST_F(OverlayTest, InitCreatesTheHiddenClickThroughWindowAboveTheDock) {
    CoreLog log;
    auto [x, y] = overlay::init_overlay(fake.handle, state);
    // Centred: (1440 - 30) / 2 = 705. The usable area ends at 25 + 805 = 830; a gap of 2 and the
    // height of 7 put the top at 821 and the bottom edge at 828.
    EXPECT_EQ(x, 705);
    EXPECT_EQ(y, 821);
    EXPECT_EQ(state.overlay_bottom.get(), 828);
    ASSERT_EQ(fake.created.size(), 1u);
    const WindowSpec& desc = fake.created[0];
    EXPECT_EQ(desc.label, "overlay");
    EXPECT_EQ(desc.page, "overlay.html");
    EXPECT_EQ(desc.title, "");
    EXPECT_EQ(desc.width, 30);
    EXPECT_EQ(desc.height, 7);
    EXPECT_EQ(desc.position, (Point{705, 821}));
    EXPECT_FALSE(desc.visible);
    EXPECT_FALSE(desc.decorations);
    EXPECT_FALSE(desc.resizable);
    EXPECT_FALSE(desc.focused);
    EXPECT_TRUE(desc.always_on_top);
    EXPECT_TRUE(overlay().ignores_mouse) << "native settings were not applied";
    EXPECT_TRUE(log.has_line("info: Overlay initialised at (705, 821)")) << log.text();
}

TEST_F(OverlayTest, AFailedCreationIsLoggedAndTheAppGoesOn) {
    CoreLog log;
    fake.create_error = "no display";
    auto [x, y] = overlay::init_overlay(fake.handle, state);
    // The computed position is returned even though no window was created.
    EXPECT_EQ(x, 705);
    EXPECT_EQ(y, 821);
    EXPECT_TRUE(log.has_line("error: Failed to create overlay: no display")) << log.text();
    EXPECT_EQ(fake.windows.count("overlay"), 0u);
    // Every command skips its window part.
    commands::resize_overlay(fake.handle, state, 146, 30);
    commands::show_overlay(fake.handle);
    EXPECT_EQ(fake.geometry.count("overlay"), 0u);
    // The size is recorded before or apart from any window, so the state changes although there is
    // nothing to resize.
    EXPECT_EQ(state.overlay_size.get().width, 146);
}

TEST_F(OverlayTest, ResizeKeepsTheBottomEdgeAndSetsTheRadius) {
    overlay::init_overlay(fake.handle, state);
    struct Step {
        // The x values centre the width on 1440 points, as (1440 - 146) / 2 = 647. The radius is
        // half the height but at most 14: height 19 gives 9.5, while 30 would give 15 and is cut
        // to 14.
        double w, h, x, radius;
    } steps[] = {{146, 30, 647, 14}, {54, 30, 693, 14}, {88.5, 19, 675.75, 9.5}, {30, 7, 705, 3.5}};
    for (const auto& s : steps) {
        commands::resize_overlay(fake.handle, state, s.w, s.h);
        EXPECT_EQ(overlay().width, s.w);
        EXPECT_EQ(overlay().height, s.h);
        EXPECT_DOUBLE_EQ(overlay().position.x, s.x) << s.w;
        // The top follows from the stored bottom edge, so a height of 30 puts it at 828 - 30 =
        // 798.
        EXPECT_DOUBLE_EQ(overlay().position.y + s.h, 828) << "bottom edge moved at " << s.w;
        EXPECT_DOUBLE_EQ(overlay().radius, s.radius);
        EXPECT_EQ(state.overlay_size.get().width, s.w);
    }
}

TEST_F(OverlayTest, ResizeBeforePlacementOrWithoutAMonitorOnlyChangesTheSize) {
    overlay::init_overlay(fake.handle, state);
    // A bottom edge of 0 means not placed yet: there is nothing to anchor to, so the window is
    // resized where it stands.
    state.overlay_bottom.set(0);
    commands::resize_overlay(fake.handle, state, 146, 30);
    EXPECT_EQ(overlay().position, (Point{705, 821}));
    EXPECT_EQ(overlay().width, 146);

    state.overlay_bottom.set(828);
    // Now the anchor is valid but there is no monitor to centre on. Size and radius must still be
    // applied, while the position stays.
    fake.window_monitor.reset();
    commands::resize_overlay(fake.handle, state, 54, 30);
    EXPECT_EQ(overlay().position, (Point{705, 821}));
    EXPECT_EQ(overlay().width, 54);
    EXPECT_EQ(overlay().radius, 14);
}

TEST_F(OverlayTest, RepositionMovesToTheFocusedScreenAndReanchorsTheBottomEdge) {
    overlay::init_overlay(fake.handle, state);
    const MonitorRecord second{1440, 0, 1920, 1080, 1};
    fake.monitor_list = std::vector<MonitorRecord>{retina, second};
    fake.focused_screen = ScreenRecord{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}};
    // Done while the window's monitor is still the first one, so the move below starts from a size
    // other than the idle 30 x 7.
    commands::resize_overlay(fake.handle, state, 146, 30);

    CoreLog log;
    commands::reposition_overlay(fake.handle, state);
    // Centred on the second screen for the current width: 1440 + (1920 - 146) / 2 = 2327. Its
    // usable area ends at 1040, so the top is 1040 - 2 - 30 = 1008 and the new bottom edge 1038.
    EXPECT_EQ(overlay().position, (Point{2327, 1008}));
    EXPECT_EQ(state.overlay_bottom.get(), 1038);
    EXPECT_TRUE(log.has_line("info: reposition_overlay: moved overlay to (2327, 1008)")) << log.text();

    // The next resize keeps the new anchor, centred on the overlay's (new) monitor.
    fake.window_monitor = second;
    commands::resize_overlay(fake.handle, state, 54, 30);
    // 933 is (1920 - 54) / 2, and the top is 1038 - 30 = 1008. With the old anchor of 828 the
    // window would jump up to 798.
    EXPECT_EQ(overlay().position, (Point{1440 + 933, 1008}));
}

TEST_F(OverlayTest, RepositionWithoutAFocusedScreenUsesTheDockPlacementForTheCurrentSize) {
    overlay::init_overlay(fake.handle, state);
    commands::resize_overlay(fake.handle, state, 146, 30);
    commands::reposition_overlay(fake.handle, state);
    // The Dock placement is computed for the idle size; the bottom edge follows the current one.
    EXPECT_EQ(overlay().position, (Point{705, 821}));
    // The top of 821 plus the current height of 30, where the idle height of 7 would give 828.
    EXPECT_EQ(state.overlay_bottom.get(), 851);
}

TEST_F(OverlayTest, MonitorFollowsDockChangesBeyondTwoPointsOnly) {
    overlay::init_overlay(fake.handle, state);
    // Holds the last position that follow_dock applied; each call compares the new Dock placement
    // with it.
    Locked<Point> follow(Point{705, 821});
    CoreLog log;

    fake.screen_list = {{{0, 0, 1440, 900}, {0, 25, 1440, 807}}};  // Dock 2 points smaller
    overlay::follow_dock(fake.handle, follow);
    // The placement would now be 832 - 2 - 7 = 823, exactly 2 points away, which is still ignored.
    // The stored point stays at 821 too, so later small changes are measured from there and can
    // add up to a move.
    EXPECT_EQ(follow.get(), (Point{705, 821}));
    EXPECT_EQ(overlay().position, (Point{705, 821}));

    fake.screen_list = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};  // Dock hidden
    overlay::follow_dock(fake.handle, follow);
    // With the usable area down to 25 + 875 = 900, the top becomes 900 - 2 - 7 = 891, 70 points
    // from the stored one.
    EXPECT_EQ(follow.get(), (Point{705, 891}));
    EXPECT_EQ(overlay().position, (Point{705, 891}));
    EXPECT_TRUE(log.has_line("info: Overlay auto-repositioned to (705, 891)")) << log.text();
    EXPECT_EQ(state.overlay_bottom.get(), 828) << "the monitor does not re-anchor the bottom edge";

    overlay::follow_dock(fake.handle, follow);  // unchanged: no second line
    // First and last match being the same means one occurrence; the check above has already shown
    // that there is one.
    EXPECT_EQ(log.text().find("auto-repositioned"), log.text().rfind("auto-repositioned"));
}

TEST_F(OverlayTest, ShowBringsTheOverlayForwardWithoutFocus) {
    overlay::init_overlay(fake.handle, state);
    commands::show_overlay(fake.handle);
    // The window was created hidden, so this one show without activation is what makes it visible.
    EXPECT_EQ(overlay().inactive_shows, 1);
    EXPECT_TRUE(fake.windows["overlay"]);
    EXPECT_TRUE(fake.calls.empty()) << "show_overlay must not focus or activate";
}

TEST_F(OverlayTest, ClickThroughSwitchAndItsLogLines) {
    CoreLog log;
    // Runs before init_overlay on purpose: the request is logged first, then the missing window as
    // a warning and not as an error.
    commands::set_overlay_clickthrough(fake.handle, true);
    EXPECT_TRUE(log.has_line("info: set_overlay_clickthrough: enabled=true"));
    EXPECT_TRUE(log.has_line("warning: set_overlay_clickthrough: overlay window not found")) << log.text();

    overlay::init_overlay(fake.handle, state);
    commands::set_overlay_clickthrough(fake.handle, false);
    EXPECT_FALSE(overlay().ignores_mouse);
    EXPECT_TRUE(log.has_line("info: set_overlay_clickthrough: enabled=false"));
    EXPECT_TRUE(log.has_line("info: set_overlay_clickthrough: success"));

    // A returned string is the failure reason, which the command must pass on to the log.
    fake.handle.set_ignore_mouse = [](const std::string&, bool) -> std::optional<std::string> { return "gone"; };
    commands::set_overlay_clickthrough(fake.handle, true);
    EXPECT_TRUE(log.has_line("error: set_overlay_clickthrough: failed: gone")) << log.text();
}

TEST_F(OverlayTest, OpenUrlOpensOnlyWebLinks) {
    struct Case {
        const char* url;
        // The scheme is matched without regard to case, and a host must follow it. A space or line
        // break anywhere refuses the whole address instead of being cut off or escaped.
        bool opened;
    } cases[] = {
        {"https://velmora.example/help", true},
        {"HTTP://127.0.0.1:8787/x?y#z", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"velmora://abc", false},
        {"https://", false},
        {"/usr/bin/xterm", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--flag", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A fresh capture for each address, so a line logged for an earlier one cannot satisfy the
        // checks.
        CoreLog log;
        fake.opened_urls.clear();
        // The caller gets ok even for a refused address; the refusal shows only in the log and in
        // nothing being opened.
        EXPECT_TRUE(commands::open_overlay_url(fake.handle, c.url).ok);
        EXPECT_EQ(fake.opened_urls.size(), c.opened ? 1u : 0u) << c.url;
        EXPECT_NE(log.text().find("info: open_overlay_url: "), std::string::npos);
        if (!c.opened) {
            EXPECT_NE(log.text().find("error: open_overlay_url: failed: refused"), std::string::npos) << c.url;
        }
    }
    // This address passes the check, so the logged reason is the opener's own and not "refused".
    fake.handle.open_url = [](const std::string&) -> std::optional<std::string> { return "no browser"; };
    CoreLog log;
    commands::open_overlay_url(fake.handle, "https://velmora.example");
    EXPECT_TRUE(log.has_line("error: open_overlay_url: failed: no browser")) << log.text();
}

TEST_F(OverlayTest, ThemeIsStoredAndBroadcastUnchanged) {
    EXPECT_EQ(commands::get_indicator_theme(state).value, "system");
    // Unknown names and the empty string are kept as given: no list of themes is checked and
    // nothing falls back to "system".
    for (const char* theme : {"dark", "light", "Neon \"x\"", ""}) {
        commands::set_indicator_theme(fake.handle, state, theme);
        EXPECT_EQ(commands::get_indicator_theme(state).value, theme);
        auto events = fake.events_named("overlay:theme");
        ASSERT_FALSE(events.empty());
        // Events pile up over the loop, so the last one belongs to this theme. The payload is JSON
        // text, so the quotes in the third name arrive escaped.
        EXPECT_EQ(events.back().payload, Json(theme).dump());
    }
}

}  // namespace
}  // namespace velmora_desktop
