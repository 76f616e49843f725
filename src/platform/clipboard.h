#pragma once
// Clipboard writes the window toolkit cannot make: on Wayland a program without the keyboard focus
// may not set the clipboard (Qt still reports that it owns it), so a write after a dictation, made
// from the background, would be lost. Any thread; waits up to about two seconds.
#include <optional>
#include <string>

namespace velmora_desktop::platform {

struct ClipboardWrite {
    bool handled = false;  // false: the toolkit's own clipboard serves this session
    std::string error;     // when handled: empty on success, else what went wrong
};

// Puts `text` on the clipboard and reads it back to verify it arrived.
ClipboardWrite write_clipboard_text(const std::string& text);

}  // namespace velmora_desktop::platform
