// Where a new window opens: fit_window over a work area, a frame and the window's minimum.
#include <gtest/gtest.h>

#include "base/geometry.h"

namespace velmora_desktop {
namespace {

// The what text is appended to each failed expectation, so a failure names its row.
struct Case {
    const char* what;
    Rect area;
    Insets frame;
    Rect expected;  // the window's own area
};

// The frame {1, 1, 20, 5} takes 2 from the width and 25 from the height, and window plus frame is
// centred as one block. First row: (1280 - 522) / 2 = 379, plus 1 on the left gives x = 380; (1000
// - 775) / 2 rounds down to 112, plus 20 on top gives y = 132. Where the area is too short the
// height gives way: 770 - 25 = 745.
TEST(FitWindow, StaysInsideTheAreaWithItsFrame) {
    // A 520 x 750 window with a 400 x 540 minimum.
    const Case cases[] = {
        {"fits: centred, frame included", {0, 0, 1280, 1000}, {1, 1, 20, 5}, {380, 132, 520, 750}},
        {"a bottom panel leaves 770 px: shorter", {0, 0, 1280, 770}, {1, 1, 20, 5}, {380, 20, 520, 745}},
        {"no frame known", {0, 0, 1280, 770}, {}, {380, 10, 520, 750}},
        {"area off the origin (a second monitor, a top panel)", {1280, 30, 1024, 738}, {1, 1, 20, 5},
         {1532, 50, 520, 713}},
        {"narrow area: narrower", {0, 0, 500, 900}, {1, 1, 20, 5}, {1, 82, 498, 750}},
        {"below the minimum: the minimum, top-left corner in the area", {10, 20, 300, 400}, {1, 1, 20, 5},
         {11, 40, 400, 540}},
    };
    for (const auto& c : cases) {
        const Rect r = fit_window(c.area, 520, 750, 400, 540, c.frame);
        EXPECT_EQ(r.x, c.expected.x) << c.what;
        EXPECT_EQ(r.y, c.expected.y) << c.what;
        EXPECT_EQ(r.width, c.expected.width) << c.what;
        EXPECT_EQ(r.height, c.expected.height) << c.what;
        // The minimum-size row is left out because it cannot lie inside its area: 11 + 400 + 1 =
        // 412 is past the right edge at 310.
        if (c.expected.width > 400 && c.expected.height > 540) {
            EXPECT_GE(r.x - c.frame.left, c.area.x) << c.what;
            EXPECT_GE(r.y - c.frame.top, c.area.y) << c.what;
            EXPECT_LE(r.right() + c.frame.right, c.area.right()) << c.what;
            EXPECT_LE(r.bottom() + c.frame.bottom, c.area.bottom()) << c.what;
        }
    }
}

}  // namespace
}  // namespace velmora_desktop
