/*
 * Maps the facts of a session to a backend: how the shortcut is read, how text is typed, how the
 * clipboard is handled, and the texts that explain the choice. Sessions without a Wayland
 * compositor that answers leave early through one helper. For the rest, keys, typing and clipboard
 * are picked in turn, and the summary line and notes are built from those picks. It does no I/O
 * and changes no shared state, so equal facts give equal results.
 */
#include "platform/linux/session_choice.h"

#include <algorithm>

namespace velmora_desktop::platform::session {
namespace {

const char* kVirtualKeyboard = "zwp_virtual_keyboard_manager_v1";
const char* kDataControl = "zwlr_data_control_manager_v1";

// Versions 1 and 0 give "portals: GlobalShortcuts v1, RemoteDesktop absent".
std::string portal_versions(const Facts& f) {
    auto one = [](const char* name, int version) {
        return std::string(name) + (version > 0 ? " v" + std::to_string(version) : " absent");
    };
    return "portals: " + one("GlobalShortcuts", f.global_shortcuts_portal) + ", " +
           one("RemoteDesktop", f.remote_desktop_portal);
}

// The reason lands in the middle of the line, so it must be empty or bring its own leading
// separator. Without a display, keys and typing still keep their X11 defaults: "none" shows only
// in the name and the line.
Backend x11_backend(const Facts& f, const std::string& why) {
    Backend b;
    b.choice.backend = f.display.empty() ? "none" : "x11";
    b.choice.line = f.display.empty() ? "session: none (no X display, DISPLAY is unset)" + why
                                      : "session: x11 (DISPLAY=" + f.display + ")" + why +
                                            ": shortcut by X11 key grab, key tap by XInput2, typing by XTest";
    return b;
}

}  // namespace

// Compares whole names, suffix included, so a "_v2" interface does not satisfy a lookup for "_v1".
bool offers(const Facts& facts, const std::string& interface) {
    return std::find(facts.globals.begin(), facts.globals.end(), interface) != facts.globals.end();
}

Backend choose(const Facts& f) {
    if (f.wayland_display.empty()) return x11_backend(f, "");
    if (!f.compositor_reached) {
        // A stale WAYLAND_DISPLAY (a compositor that went away) with a working X display: X11.
        std::string why =
            ", the Wayland compositor " + f.wayland_display + " did not answer (" + f.compositor_error + ")";
        if (!f.display.empty()) return x11_backend(f, why);
        Backend b = x11_backend(f, why);
        b.choice.notes.push_back(
            "The Wayland compositor does not answer: start Velmora from inside your desktop session.");
        return b;
    }

    Backend b;
    Choice& c = b.choice;
    c.can.key_tap = false;  // XInput2 sees only Xwayland's programs; Wayland has no unprivileged key tap
    // The portal wins even when sway answers: with both, the backend is named "sway" but its keys
    // come through the portal.
    if (f.global_shortcuts_portal > 0) {
        // The desktop's own shortcut service (KDE Plasma, newer GNOME): press and release.
        b.keys = Keys::Portal;
        c.backend = f.sway_ipc ? "sway" : "wayland";
    } else if (f.sway_ipc) {
        b.keys = Keys::SwayIpc;
        c.backend = "sway";
    } else {
        b.keys = Keys::Toggle;
        c.backend = "wayland";
        c.can.hold_to_talk = false;
    }
    // A RemoteDesktop portal alone is not enough: without data control the choice falls to the
    // last branch, so portal version 2 with DISPLAY=:0 and neither interface gives XTest, which
    // native Wayland programs do not receive.
    if (offers(f, kVirtualKeyboard)) {
        b.typing = Typing::VirtualKeyboard;
    } else if (f.remote_desktop_portal > 0 && offers(f, kDataControl)) {
        // KDE Plasma (and GNOME with clipboard control): keys by code where the user's layout has
        // every character of the text (the portal's keysyms would drop the others), else a paste,
        // which carries all of them, with the user's clipboard put back.
        b.typing = Typing::PortalPaste;
    } else {
        b.typing = f.display.empty() ? Typing::Unavailable : Typing::XTest;
        c.can.typing_reaches_native = false;
    }
    if (offers(f, kDataControl)) b.clipboard = Clipboard::DataControl;

    // The last arm stands for Toggle, as the branches above never leave X11Grab here; a new Keys
    // value would be described as a toggle until it gets its own arm.
    const char* keys = b.keys == Keys::Portal    ? "GlobalShortcuts portal (hold to talk)"
                       : b.keys == Keys::SwayIpc ? "sway IPC bindings (hold to talk)"
                                                 : "toggle switch only";
    const char* typing = b.typing == Typing::VirtualKeyboard ? "virtual keyboard"
                         : b.typing == Typing::PortalPaste
                             ? "keys in the user's layout, else paste, through the RemoteDesktop portal "
                               "(clipboard given back)"
                         : b.typing == Typing::XTest ? "XTest (X11 programs only)"
                                                     : "none (clipboard only)";
    c.line = "session: " + c.backend + " (WAYLAND_DISPLAY=" + f.wayland_display +
             (f.display.empty() ? "" : ", DISPLAY=" + f.display) +
             (f.desktop.empty() ? "" : ", " + f.desktop) + "): shortcut by " + keys + ", typing by " +
             typing + "; " + portal_versions(f);

    if (!c.can.hold_to_talk)
        c.notes.push_back(
            "Hold to talk is not available in this session: bind \"" + c.can.toggle_command +
            "\" to a key in your desktop's keyboard settings (press once to start, again to stop).");
    if (!c.can.typing_reaches_native)
        c.notes.push_back(
            std::string("The compositor offers no virtual keyboard (nor a RemoteDesktop portal with "
                        "clipboard control): typed text reaches ") +
            (f.display.empty() ? "no program" : "only X11 programs") +
            "; choose the insert method \"clipboard\" and paste with Ctrl+V.");
    // Added whatever was picked above, so a session whose compositor answered has at least this
    // note.
    c.notes.push_back(
        "The Fn key and modifier-only holds cannot be read on Wayland without privileges: "
        "choose a key combination as the shortcut.");
    return b;
}

}  // namespace velmora_desktop::platform::session
