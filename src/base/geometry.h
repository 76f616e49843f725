#pragma once
// Plain geometry records shared by the overlay placement and the window shell. Logical points,
// origin at the top-left corner of the primary display, y downwards, unless a field says otherwise.
namespace velmora_desktop {

struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

// A screen as the operating system reports it: the whole frame and the part left to windows
// once the Dock (or a panel) and the menu bar are taken away.
struct ScreenRecord {
    Rect frame;
    Rect visible;
};

// What a window manager's frame adds on each side of a window's own area.
struct Insets {
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;
};

// Where a new window goes: its own area (without the frame) at the wanted size, shrunk to what
// `area` leaves once the frame is added but never below the minimum, with the framed window
// centred in `area`. A window that cannot fit even at its minimum keeps its top-left corner (and
// title bar) inside the area. Whole pixels.
Rect fit_window(const Rect& area, double width, double height, double min_width, double min_height,
                const Insets& frame);

// A monitor as the window shell lists it: position and size in physical pixels plus the scale
// factor that turns them into logical points.
struct MonitorRecord {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double scale = 1.0;
};

}  // namespace velmora_desktop
