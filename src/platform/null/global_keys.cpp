#include "platform/global_keys.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform {

void set_chord_listener(ChordListener) {}  // no chord is ever grabbed, so none is delivered
std::optional<std::string> grab_chord(int, const KeyChord&) { return null::kUnavailable; }
void release_chord(int) {}
void release_all_chords() {}
bool toggle_chords() { return false; }  // nothing is grabbed

}  // namespace velmora_desktop::platform
