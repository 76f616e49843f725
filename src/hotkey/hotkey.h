#pragma once
// The system-wide key event tap.
#include "main/app_handle.h"

namespace velmora_desktop::hotkey {

// Installs the key event tap (once); later calls do nothing while it is installed.
void init(const AppHandle& app);

}  // namespace velmora_desktop::hotkey
