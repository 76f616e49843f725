#pragma once
// Synthesised keyboard input: enters a text into whichever window has the keyboard focus.
// Linux: raw XTest on the X display, characters the layout lacks mapped onto spare key codes for
// the duration of the text; macOS: keyboard events posted through Quartz.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop::platform::typing {

// One keyboard-synthesis instance (on Linux: its own display connection). Used for one text by
// one thread, then dropped.
struct Keyboard;
struct KeyboardDeleter {
    void operator()(Keyboard* keyboard) const;
};
using KeyboardPtr = std::unique_ptr<Keyboard, KeyboardDeleter>;

struct Opened {
    KeyboardPtr keyboard;  // null on failure
    std::string error;     // why the instance could not be created
};

// Creates an instance. Fails with a readable text when no display can be reached or the system
// refuses synthetic input. Any thread.
Opened open_keyboard();

// Types `utf8` exactly as given (line breaks as Return). Modifier keys still held by the user
// are waited out or released first so they never change the text. Returns the failure text;
// characters already entered stay entered.
std::optional<std::string> enter_text(Keyboard& keyboard, std::string_view utf8);

}  // namespace velmora_desktop::platform::typing
