/*
 * Classifies the graphical session from three environment values. current_session reads them and
 * passes them to classify_session, which does not touch the environment itself.
 */
#include "doctor/session.h"

#include <cstdlib>

namespace velmora_desktop::doctor {

Session classify_session(const std::string& display, const std::string& wayland_display,
                         const std::string& session_type) {
    // Either sign is enough: an empty WAYLAND_DISPLAY with session type "wayland" and display ":0"
    // gives XWayland.
    const bool wayland = !wayland_display.empty() || session_type == "wayland";
    Session s{SessionKind::None, display, wayland_display};
    if (wayland)
        s.kind = display.empty() ? SessionKind::WaylandOnly : SessionKind::XWayland;
    else if (!display.empty())
        s.kind = SessionKind::X11;
    return s;
}

Session current_session() {
    auto env = [](const char* name) {
        // getenv returns null for an unset variable, which std::string cannot take; unset and
        // empty thus become the same.
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    return classify_session(env("DISPLAY"), env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"));
}

}  // namespace velmora_desktop::doctor
