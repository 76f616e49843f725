#pragma once
// What kind of graphical session the process runs in, from its environment.
#include <string>

namespace velmora_desktop::doctor {

enum class SessionKind {
    X11,          // an X display and no Wayland compositor
    XWayland,     // a Wayland session whose X display (Xwayland) serves X11 programs
    WaylandOnly,  // a Wayland session without an X display
    None,         // neither (a text console, a service, ssh without forwarding)
};

struct Session {
    SessionKind kind = SessionKind::None;
    std::string display;  // DISPLAY
    std::string wayland;  // WAYLAND_DISPLAY
};

// From the values of DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE (empty when unset).
Session classify_session(const std::string& display, const std::string& wayland_display,
                         const std::string& session_type);

// The same from this process's environment.
Session current_session();

}  // namespace velmora_desktop::doctor
