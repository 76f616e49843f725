#include "overlay/placement.h"

#include <gtest/gtest.h>

namespace velmora_desktop::overlay {
namespace {

// A screen at (x, y) of w x h with its visible frame cut by the given insets (menu bar on top).
ScreenRecord screen(double x, double y, double w, double h, double bottom = 0, double left = 0, double right = 0,
                    double top = 25) {
    return {{x, y, w, h}, {x + left, y + top, w - left - right, h - top - bottom}};
}

MonitorRecord monitor(double x, double y, double w, double h, double scale = 1) {
    return {x * scale, y * scale, w * scale, h * scale, scale};
}

struct DockCase {
    const char* name;
    std::vector<ScreenRecord> screens;
    std::optional<std::vector<MonitorRecord>> monitors;
    std::optional<MonitorRecord> primary;
    Point expected;
};

TEST(DockPlacement, TableOfLayouts) {
    const auto main_1440 = screen(0, 0, 1440, 900, 70);
    const auto retina_1440 = monitor(0, 0, 1440, 900, 2);
    const DockCase cases[] = {
        {"dock at the bottom of a 1440x900 display", {main_1440}, {{retina_1440}}, {}, {705, 821}},
        {"dock hidden: first screen, bottom edge 2 points above the screen's",
         {screen(0, 0, 1440, 900, 4), screen(1440, 0, 1920, 1080, 3)},
         {{monitor(1440, 0, 1920, 1080), retina_1440}}, {}, {705, 900 - 7 - 2}},
        {"an inset of exactly 5 points is no Dock", {screen(0, 0, 1440, 900, 5)}, {{retina_1440}}, {}, {705, 891}},
        {"dock on the left of the second screen: its screen, no bottom inset",
         {screen(0, 0, 1440, 900), screen(1440, 0, 1920, 1080, 0, 80)},
         {{retina_1440, monitor(1440, 0, 1920, 1080)}}, {}, {1440 + 945, 1080 - 9}},
        {"dock on the right",
         {screen(0, 0, 1440, 900), screen(1440, 0, 1920, 1080, 0, 0, 64)},
         {{retina_1440, monitor(1440, 0, 1920, 1080)}}, {}, {2385, 1071}},
        {"largest inset wins over a smaller bottom inset elsewhere",
         {screen(0, 0, 1440, 900, 30), screen(1440, 0, 1920, 1080, 60)},
         {{retina_1440, monitor(1440, 0, 1920, 1080)}}, {}, {2385, 1080 - 60 - 9}},
        {"tie: the first screen wins",
         {screen(0, 0, 1440, 900, 60), screen(1440, 0, 1920, 1080, 60)},
         {{monitor(1440, 0, 1920, 1080), retina_1440}}, {}, {705, 900 - 60 - 9}},
        {"a matching monitor at the origin is preferred",
         {screen(0, 0, 1920, 1080, 50)},
         {{monitor(1920, 0, 1920, 1080), monitor(0, 0, 1920, 1080)}}, {}, {945, 1080 - 50 - 9}},
        {"else the first matching monitor", {screen(0, 0, 1920, 1080, 50)},
         {{monitor(1920, 0, 1920, 1080), monitor(-1920, 0, 1920, 1080)}}, {}, {1920 + 945, 1021}},
        {"sizes within 2 points match", {screen(0, 0, 1441.9, 898.1, 70)}, {{retina_1440}}, {}, {705, 821}},
        {"no monitor matches: 72-point allowance on the monitor at the origin",
         {main_1440}, {{monitor(1280, 0, 1280, 800), monitor(0, 0, 1280, 800)}}, {}, {625, 800 - 72 - 9}},
        {"2 points off is no match", {screen(0, 0, 1442, 900, 70)}, {{retina_1440}}, {}, {705, 900 - 72 - 9}},
        {"no monitor at the origin: the primary monitor", {main_1440}, {{monitor(100, 0, 1280, 800)}},
         monitor(0, 0, 1024, 768), {497, 768 - 81}},
        {"monitor list unavailable: the primary monitor", {main_1440}, std::nullopt, monitor(0, 0, 1280, 800),
         {625, 719}},
        {"no screens: 72-point allowance", {}, {{monitor(0, 0, 1280, 800)}}, {}, {625, 719}},
        {"no monitors at all", {main_1440}, {{}}, {}, {600, 700}},
        {"nothing at all", {}, std::nullopt, {}, {600, 700}},
    };
    for (const auto& c : cases) {
        Point p = dock_placement(c.screens, c.monitors, c.primary);
        EXPECT_DOUBLE_EQ(p.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(p.y, c.expected.y) << c.name;
    }
}

TEST(ActiveScreenPlacement, BottomCentreOfTheFocusedScreenAboveItsDock) {
    const std::vector<MonitorRecord> monitors{monitor(0, 0, 1440, 900, 2), monitor(1440, 0, 1920, 1080)};
    const Point dock{705, 821};
    struct Case {
        const char* name;
        std::optional<ScreenRecord> focused;
        std::optional<std::vector<MonitorRecord>> monitors;
        Point expected;
    } cases[] = {
        {"second display, 40-point dock", screen(1440, 0, 1920, 1080, 40), monitors,
         {1440 + (1920 - 146) / 2.0, 1080 - 40 - 30 - 2}},
        {"side insets play no part", screen(1440, 0, 1920, 1080, 0, 90, 0), monitors, {2327, 1048}},
        {"no focused screen: Dock placement", std::nullopt, monitors, dock},
        {"no monitor of that size: Dock placement", screen(0, 0, 1024, 768, 40), monitors, dock},
        {"monitor list unavailable: Dock placement", screen(1440, 0, 1920, 1080, 40), std::nullopt, dock},
    };
    for (const auto& c : cases) {
        Point p = active_screen_placement(c.focused, c.monitors, 146, 30, dock);
        EXPECT_DOUBLE_EQ(p.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(p.y, c.expected.y) << c.name;
    }
}

TEST(Resize, KeepsTheBottomEdgeAndCentresOnTheMonitor) {
    const MonitorRecord retina = monitor(0, 0, 1440, 900, 2);
    Point p = keep_bottom_position(retina, 146, 30, 828);
    EXPECT_DOUBLE_EQ(p.x, 647);
    EXPECT_DOUBLE_EQ(p.y + 30, 828);
    p = keep_bottom_position(monitor(1440, 0, 1920, 1080), 54, 30, 1040);
    EXPECT_DOUBLE_EQ(p.x, 1440 + 933);
    EXPECT_DOUBLE_EQ(p.y, 1010);
}

TEST(Resize, CornerRadiusIsHalfTheHeightAtMost14) {
    EXPECT_DOUBLE_EQ(corner_radius(30), 14);
    EXPECT_DOUBLE_EQ(corner_radius(7), 3.5);
    EXPECT_DOUBLE_EQ(corner_radius(28), 14);
    EXPECT_DOUBLE_EQ(corner_radius(20), 10);
}

TEST(Monitor, MovesOnlyBeyondTwoPoints) {
    EXPECT_FALSE(moved_beyond_threshold({100, 100}, {102, 98}));
    EXPECT_TRUE(moved_beyond_threshold({100, 100}, {102.5, 100}));
    EXPECT_TRUE(moved_beyond_threshold({100, 100}, {100, 97.9}));
}

}  // namespace
}  // namespace velmora_desktop::overlay
