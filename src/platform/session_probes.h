#pragma once
// Questions about the desktop session that the self-check asks before a dictation can fail on
// them: what the display offers, whether a synthesised keystroke arrives, what state the secret
// store is in. Each call opens and closes its own connections and returns within about a second.
// Any thread.
#include <optional>
#include <string>

namespace velmora_desktop::platform::probes {

// Call once, before the probes run on several threads at a time: Xlib's shared state (its display
// list, error handling, resource database) is only safe across threads once it knows about them.
void prepare_for_threads();

struct Display {
    bool opened = false;
    std::string name;              // the display's name as the system spells it
    std::string error;             // why it did not open
    bool xtest = false;            // synthesised input (typing)
    bool xinput_2_2 = false;       // raw key events of every client (the key tap)
    std::string xinput_version;    // "2.4", or "" when absent
    std::string window_manager;    // its self-declared name, "" when unknown
};

Display probe_display();

enum class Keystroke { Arrived, NoDisplay, NoXTest, Refused, Lost };

struct KeystrokeProbe {
    Keystroke outcome = Keystroke::Arrived;
    std::string text;  // what went wrong, for anything but Arrived
};

// Focuses a small window of this process, synthesises one keystroke and waits for it to arrive
// there; the earlier focus is put back. The key code has no symbol in the layout, so a keystroke
// that lands elsewhere does nothing.
KeystrokeProbe keystroke_reaches_own_window();

// Whether a Velmora instance of this user is running (its single-instance socket is listening),
// without connecting to it.
bool velmora_running();

struct SecretStore {
    bool present = false;          // a Secret Service answers on the session bus
    bool has_default = false;      // it has a default collection (where new items go)
    bool locked = false;           // that collection is locked
    std::string collection;        // its label
    std::string error;             // the service's text when it is not present
};

SecretStore probe_secret_store();

}  // namespace velmora_desktop::platform::probes
