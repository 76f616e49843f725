#pragma once
// The recording indicator's slice of the program's state: its last size and bottom edge, and the
// theme the pages asked for.
#include <string>

#include "base/locked.h"

namespace velmora_desktop::overlay {

struct OverlaySize {
    double width = 30.0;
    double height = 7.0;
};

struct OverlayState {
    Locked<std::string> indicator_theme{std::string("system")};
    Locked<OverlaySize> overlay_size;
    Locked<double> overlay_bottom{0.0};
};

}  // namespace velmora_desktop::overlay
