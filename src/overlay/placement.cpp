/*
 * Computes overlay positions in logical points. A screen record supplies the Dock inset and a
 * monitor record the origin and scale; the two are paired by size, since that is what matches
 * compares. When no pair is found, dock_placement falls back to cruder estimates, and
 * active_screen_placement to the position its caller passes in.
 */
#include "overlay/placement.h"

#include <algorithm>
#include <cmath>

namespace velmora_desktop::overlay {
namespace {

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged.
const MonitorRecord* first_matching(const std::vector<MonitorRecord>& monitors, double w, double h,
                                    bool at_origin_only) {
    for (const auto& m : monitors) {
        if (!matches(m, w, h)) continue;
        if (at_origin_only && (m.x != 0.0 || m.y != 0.0)) continue;
        return &m;
    }
    return nullptr;
}

// On a 1440 x 900 monitor at the origin with scale 1 and an inset of 70, a 30 x 7 overlay lands at
// (705, 821): its bottom edge is at 828, 2 points above the Dock.
Point centred_above(const MonitorRecord& monitor, double width, double height, double inset) {
    Rect r = logical(monitor);
    return {r.x + (r.width - width) / 2.0, r.y + r.height - inset - height - kDockGap};
}

}  // namespace

Insets screen_insets(const ScreenRecord& s) {
    // y grows downwards here, so the Dock's inset is the gap below the visible frame.
    return {std::max(0.0, s.frame.bottom() - s.visible.bottom()), std::max(0.0, s.visible.x - s.frame.x),
            std::max(0.0, s.frame.right() - s.visible.right())};
}

Rect logical(const MonitorRecord& m) {
    // A scale of zero or less counts as 1, so the division is always defined. At scale 2, 2880 x
    // 1800 becomes 1440 x 900.
    double scale = m.scale > 0.0 ? m.scale : 1.0;
    return {m.x / scale, m.y / scale, m.width / scale, m.height / scale};
}

bool matches(const MonitorRecord& monitor, double frame_width, double frame_height) {
    Rect r = logical(monitor);
    return std::abs(r.width - frame_width) < kMatchTolerance && std::abs(r.height - frame_height) < kMatchTolerance;
}

Point dock_placement(const std::vector<ScreenRecord>& screens,
                     const std::optional<std::vector<MonitorRecord>>& monitors,
                     const std::optional<MonitorRecord>& primary) {
    // The Dock's screen is the one with the largest inset on any side; the first one wins a tie.
    const ScreenRecord* dock_screen = nullptr;
    // Starting at the threshold means an inset of 5 or less selects no screen.
    double best = kDockMinInset;
    for (const auto& s : screens) {
        Insets in = screen_insets(s);
        double largest = std::max({in.bottom, in.left, in.right});
        if (largest > best) {
            best = largest;
            dock_screen = &s;
        }
    }
    double width = 0.0, height = 0.0, bottom_inset = 0.0;
    if (dock_screen) {
        width = dock_screen->frame.width;
        height = dock_screen->frame.height;
        bottom_inset = screen_insets(*dock_screen).bottom;
    } else if (!screens.empty()) {
        // With no Dock found the first screen is used and the inset stays 0, so the overlay sits
        // just above the screen's bottom edge.
        width = screens.front().frame.width;
        height = screens.front().frame.height;
    }

    if (width > 0.0 && monitors) {
        // Size cannot tell equal monitors apart, so a match at the origin is preferred over an
        // earlier one in the list.
        const MonitorRecord* m = first_matching(*monitors, width, height, true);
        if (!m) m = first_matching(*monitors, width, height, false);
        if (m) return centred_above(*m, kIdleWidth, kIdleHeight, bottom_inset);
    }

    // The Dock could not be measured against a monitor: allow for a typical Dock height.
    if (monitors) {
        for (const auto& m : *monitors)
            if (m.x == 0.0 && m.y == 0.0) return centred_above(m, kIdleWidth, kIdleHeight, kDockAllowance);
    }
    if (primary) return centred_above(*primary, kIdleWidth, kIdleHeight, kDockAllowance);
    return kFallbackPosition;
}

Point active_screen_placement(const std::optional<ScreenRecord>& main_screen,
                              const std::optional<std::vector<MonitorRecord>>& monitors, double width,
                              double height, Point dock) {
    if (!main_screen || !monitors) return dock;
    // No preference for the origin here: the first monitor of the right size wins.
    const MonitorRecord* m = first_matching(*monitors, main_screen->frame.width, main_screen->frame.height, false);
    if (!m) return dock;
    return centred_above(*m, width, height, screen_insets(*main_screen).bottom);
}

Point keep_bottom_position(const MonitorRecord& monitor, double width, double height, double bottom) {
    Rect r = logical(monitor);
    // With the bottom at 828, growing from 7 to 40 high moves y from 821 to 788.
    return {r.x + (r.width - width) / 2.0, bottom - height};
}

// A height of 7 gives 3.5; from 28 upwards the radius stays at 14.
double corner_radius(double height) { return std::min(height / 2.0, kMaxCornerRadius); }

bool moved_beyond_threshold(Point a, Point b) {
    // Each axis is tested alone and strictly, so a shift of exactly 2 points in both does not
    // count.
    return std::abs(a.x - b.x) > kMoveThreshold || std::abs(a.y - b.y) > kMoveThreshold;
}

}  // namespace velmora_desktop::overlay
