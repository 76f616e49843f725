/*
 * Settles the size of a window's own area first, then centres the framed window and steps back in
 * by the frame.
 */
#include "base/geometry.h"

#include <algorithm>
#include <cmath>

namespace velmora_desktop {

Rect fit_window(const Rect& area, double width, double height, double min_width, double min_height,
                const Insets& frame) {
    const double w = std::max(min_width, std::min(width, area.width - frame.left - frame.right));
    const double h = std::max(min_height, std::min(height, area.height - frame.top - frame.bottom));
    const double outer_w = w + frame.left + frame.right;
    const double outer_h = h + frame.top + frame.bottom;
    // With an outer width of 900 in an area of 800 the margin is -50, raised to 0.
    const double x = area.x + std::max(0.0, std::floor((area.width - outer_w) / 2));
    const double y = area.y + std::max(0.0, std::floor((area.height - outer_h) / 2));
    return {x + frame.left, y + frame.top, std::floor(w), std::floor(h)};
}

}  // namespace velmora_desktop
