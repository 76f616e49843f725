#pragma once
// The implementations behind platform/global_keys.h; global_keys_choice.cpp hands each call to
// the one the session chose. Each has the contract of the header's function of the same name.
#include <cstdint>

#include "platform/global_keys.h"

namespace velmora_desktop::platform::x11_keys {
void set_chord_listener(ChordListener listener);
std::optional<std::string> grab_chord(int id, const KeyChord& chord);
void release_chord(int id);
void release_all_chords();
}  // namespace velmora_desktop::platform::x11_keys

namespace velmora_desktop::platform::portal_keys {
void set_chord_listener(ChordListener listener);
std::optional<std::string> grab_chord(int id, const KeyChord& chord);
void release_chord(int id);
void release_all_chords();
}  // namespace velmora_desktop::platform::portal_keys

namespace velmora_desktop::platform::sway_keys {
void set_chord_listener(ChordListener listener);
std::optional<std::string> grab_chord(int id, const KeyChord& chord);
void release_chord(int id);
void release_all_chords();
// sway's name for the combination ("Ctrl+Shift+space"); empty for a key it cannot name.
std::string sway_combination(const KeyChord& chord);
// The id of sway's node that has the keyboard focus (a window, or a workspace with none), as the
// latest focus event said; 0 once the focused window closed and nothing else took the focus; none
// when sway cannot be reached. The contract of platform::focused_window.
std::optional<std::uint64_t> focused_node();
}  // namespace velmora_desktop::platform::sway_keys

namespace velmora_desktop::platform::kwin_focus {
// The window KWin has active (an id to compare; 0 when none is), as a script of ours loaded into
// KWin reports; none where KWin is not there, refused the script, or quit since. The first call
// loads the script and waits (up to a second) for its first report.
std::optional<std::uint64_t> active_window();
}  // namespace velmora_desktop::platform::kwin_focus
