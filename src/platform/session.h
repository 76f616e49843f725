#pragma once
// What the desktop session lets this process do, decided once at start from the session it runs
// in (X11, or a Wayland compositor and its portals). The rest of the program asks these answers;
// which implementation serves them stays inside the platform layer. Any thread.
#include <functional>
#include <string>
#include <vector>

namespace velmora_desktop::platform::session {

struct Capabilities {
    // The global shortcut reports press and release (hold to talk). When false, a shortcut is
    // still accepted but only the toggle switch drives it (see toggle_command).
    bool hold_to_talk = true;
    // The key tap (Fn or modifier-only holds) sees the keys of every program.
    bool key_tap = true;
    // Typed text reaches the session's own (native) programs, not only X11 ones.
    bool typing_reaches_native = true;
    // What a user binds in the desktop's keyboard settings to start and stop a dictation when
    // there is no hold to talk.
    std::string toggle_command = "velmora --toggle-dictation";
    // Why hold to talk stopped working in this session (the desktop refused or withdrew the
    // shortcut); empty while it works or was never possible.
    std::string hold_to_talk_problem;
};

struct Choice {
    std::string backend;  // "x11", "sway", "wayland", "none"
    Capabilities can;
    std::string line;                // one line: what was chosen, from which facts
    std::vector<std::string> notes;  // one sentence per thing that does not work, with what to do
};

// Chosen on the first call (which logs its line) and kept for the life of the process.
const Choice& current();

// current().can as it is now: hold to talk ends when the desktop refuses or withdraws the
// shortcut (a portal's), and comes back when a later registration succeeds.
Capabilities capabilities();

// Called each time hold to talk stops (the desktop refused or withdrew the shortcut, or its portal
// went away) or comes back, with capabilities() as they are now; never for a change that is no
// change. On whichever thread noticed it; an empty function stops the calls.
void on_hold_to_talk_change(std::function<void(const Capabilities&)> listener);

// The toolkit back end the windows should use ("xcb" to stay on Xwayland in a Wayland session
// that offers one, so that the indicator keeps its placement); empty: the toolkit's own choice.
std::string preferred_toolkit_platform();

}  // namespace velmora_desktop::platform::session
