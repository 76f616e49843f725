#pragma once
// Where the overlay goes: pure functions over screen and monitor records, no window system.
#include <optional>
#include <vector>

#include "base/geometry.h"

namespace velmora_desktop::overlay {

inline constexpr double kIdleWidth = 30.0;
inline constexpr double kIdleHeight = 7.0;
inline constexpr double kDockGap = 2.0;           // between the overlay and the Dock
inline constexpr double kDockMinInset = 5.0;      // an inset above this marks the Dock's screen
inline constexpr double kDockAllowance = 72.0;    // used when the Dock cannot be measured
inline constexpr double kMatchTolerance = 2.0;    // screen frame vs monitor size
inline constexpr double kMoveThreshold = 2.0;     // the monitor ignores smaller moves
inline constexpr double kMaxCornerRadius = 14.0;
inline constexpr Point kFallbackPosition{600.0, 700.0};

// Insets of a screen's visible frame within its frame, each clamped at 0.
struct Insets {
    double bottom = 0.0;
    double left = 0.0;
    double right = 0.0;
};
Insets screen_insets(const ScreenRecord& screen);

// A monitor's position and size in logical points.
Rect logical(const MonitorRecord& monitor);

// True when the monitor's logical size is within the tolerance of the frame size.
bool matches(const MonitorRecord& monitor, double frame_width, double frame_height);

// The idle overlay's position above the Dock. `monitors` is empty when the shell cannot list
// them; `primary` is the shell's primary monitor, if any.
Point dock_placement(const std::vector<ScreenRecord>& screens,
                     const std::optional<std::vector<MonitorRecord>>& monitors,
                     const std::optional<MonitorRecord>& primary);

// The position of a width x height overlay at the bottom centre of the screen that holds the
// keyboard focus, above its Dock inset; `dock` when that screen or its monitor is unknown.
Point active_screen_placement(const std::optional<ScreenRecord>& main_screen,
                              const std::optional<std::vector<MonitorRecord>>& monitors, double width,
                              double height, Point dock);

// Centred on `monitor` with its bottom edge at `bottom`.
Point keep_bottom_position(const MonitorRecord& monitor, double width, double height, double bottom);

// The corner radius of a pill of this height: half the height, at most 14.
double corner_radius(double height);

// True when b is more than the monitor's threshold away from a in x or in y.
bool moved_beyond_threshold(Point a, Point b);

}  // namespace velmora_desktop::overlay
