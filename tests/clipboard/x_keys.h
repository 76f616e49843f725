#pragma once
// The user's side of the keyboard in desktop tests, kept apart from Qt and GoogleTest because
// Xlib's macros (None, Status, Bool) clash with both.
namespace velmora_desktop::testing {

// Presses or releases the left Shift key as the user would. False without a display.
bool set_shift(bool down);

// Whether the X server sees the left Shift key held.
bool shift_held();

// Whether any key code of the current mapping carries this keysym.
bool keysym_mapped(unsigned long keysym);

}  // namespace velmora_desktop::testing
