#pragma once
// The handle's desktop operations: overlay-style windows, screens and monitors, the tray menu
// and the activation policy. Main thread.
#include "shell/shell.h"

namespace velmora_desktop::shell {

void fill_overlay_ops(Shell& shell);     // overlay_window.cpp
void fill_screen_ops(Shell& shell);      // screens.cpp
void fill_tray_ops(Shell& shell);        // tray_menu.cpp
void fill_activation_ops(Shell& shell);  // activation.cpp

inline void fill_desktop_ops(Shell& shell) {
    fill_overlay_ops(shell);
    fill_screen_ops(shell);
    fill_tray_ops(shell);
    fill_activation_ops(shell);
}

}  // namespace velmora_desktop::shell
