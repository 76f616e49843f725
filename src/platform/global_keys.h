#pragma once
// Global key combinations: the system hands a grabbed combination to this process alone,
// wherever the focus is, as one press and one release per hold (key repeats are not reported).
#include <functional>
#include <optional>
#include <string>

namespace velmora_desktop::platform {

struct KeyChord {
    bool primary = false;  // "CommandOrControl": Command on macOS, Control elsewhere
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;    // the Command / Super / Windows key
    std::string key;       // a key name: "A".."Z", "0".."9", "F1".."F24", "Space", "Semicolon", ...
};

enum class ChordState { Pressed, Released };

// Receives every press and release of a grabbed chord, by the id it was grabbed under. Runs on the
// service's own thread.
using ChordListener = std::function<void(int id, ChordState state)>;

// Sets the receiver (empty: none). Returns after a delivery in progress has finished. Any thread.
void set_chord_listener(ChordListener listener);

// Takes the chord for this process under `id`; the error text when the key is unknown, the
// system's key service is unavailable, or the chord is already taken (also by this process).
// Any thread; waits for the system's answer.
std::optional<std::string> grab_chord(int id, const KeyChord& chord);

// Gives the chord grabbed under `id` back; an unknown id is ignored. Any thread.
void release_chord(int id);

// Gives every chord back. Any thread.
void release_all_chords();

// The toggle switch (a key the user bound in the desktop's settings to a command that reaches
// this process): reports every grabbed chord as pressed, or as released when the switch pressed
// it last (a hold that the chord itself started and ends is left to it). False when no chord is
// grabbed. Any thread.
bool toggle_chords();

}  // namespace velmora_desktop::platform
