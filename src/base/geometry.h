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
