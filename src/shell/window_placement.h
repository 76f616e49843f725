#pragma once
// Where a window opens: within the work area of its screen, frame included.
#include "shell/config.h"

class QWidget;

namespace velmora_desktop::shell {

// Sizes and centres a new top-level window in the work area of the primary screen (shrunk to fit,
// never below its minimum), and does it again at its first showing, once the window manager has
// said how large its frame is. Qt may report the whole screen as available (several monitors on
// X11); the window manager's own work area then counts as well.
void place_in_work_area(QWidget* view, const WindowConfig& config);

}  // namespace velmora_desktop::shell
