#pragma once
// Whether the toolkit's windows are the desktop's own (X11), whose states the platform layer can
// read and set: taskbar entries, frames, focus events. Main thread.

namespace velmora_desktop::shell {

bool native_windows();

}  // namespace velmora_desktop::shell
