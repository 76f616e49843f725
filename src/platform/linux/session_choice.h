#pragma once
// The pure part of the session choice: facts in, backend and capabilities out (unit tested).
#include <string>
#include <vector>

#include "platform/session.h"

namespace velmora_desktop::platform::session {

struct Facts {
    std::string session_type;          // XDG_SESSION_TYPE
    std::string wayland_display;       // WAYLAND_DISPLAY
    std::string display;               // DISPLAY
    std::string swaysock;              // SWAYSOCK
    std::string desktop;               // XDG_CURRENT_DESKTOP
    bool compositor_reached = false;   // the Wayland socket answered
    std::string compositor_error;      // why it did not
    std::vector<std::string> globals;  // interface names the compositor offers
    bool sway_ipc = false;             // SWAYSOCK answered
    int global_shortcuts_portal = 0;   // interface version on the portal, 0: absent
    int remote_desktop_portal = 0;
};

enum class Keys { X11Grab, Portal, SwayIpc, Toggle };
enum class Typing { XTest, VirtualKeyboard, PortalPaste, Unavailable };
enum class Clipboard { Toolkit, DataControl };

struct Backend {
    Choice choice;
    Keys keys = Keys::X11Grab;
    Typing typing = Typing::XTest;
    Clipboard clipboard = Clipboard::Toolkit;
};

Backend choose(const Facts& facts);

bool offers(const Facts& facts, const std::string& interface);

// The facts of this process's session: environment, compositor globals, sway IPC, portals.
// Connects and disconnects; bounded to about a second.
Facts gather_facts();

// The backend this process uses (chosen once).
const Backend& current_backend();

// Whether the chosen backend's hold to talk works right now (see capabilities()).
void set_hold_to_talk(bool available, const std::string& problem = {});

}  // namespace velmora_desktop::platform::session
