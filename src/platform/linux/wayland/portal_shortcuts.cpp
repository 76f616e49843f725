/*
 * Builds the strings exchanged with the portal from bus names, response codes and key chords,
 * keeping no state between calls.
 */
#include "platform/linux/wayland/portal_shortcuts.h"

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/key_codes.h"

namespace velmora_desktop::platform::portal {

std::string request_path_sender(const std::string& unique_name) {
    std::string s = unique_name.rfind(':', 0) == 0 ? unique_name.substr(1) : unique_name;
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

std::string response_text(uint32_t code) {
    switch (code) {
        case 0:
            return "";
        case 1:
            return "the request was cancelled in the desktop's dialog";
        default:
            return "the desktop refused the request";
    }
}

std::string portal_trigger(const KeyChord& chord) {
    const unsigned long sym = x11::keysym_of(chord.key);
    if (sym == 0) return "";
    char name[64];
    // Lowering first gives the keysyms for A and a the same name, so both lead to one trigger and
    // one shortcut id.
    const xkb_keysym_t lower = xkb_keysym_to_lower(static_cast<xkb_keysym_t>(sym));
    if (xkb_keysym_get_name(lower, name, sizeof name) <= 0) return "";
    std::string trigger;
    // Control and primary share a single CTRL+, even when both are set: control, shift and the
    // keysym for A give "CTRL+SHIFT+a".
    if (chord.control || chord.primary) trigger += "CTRL+";
    if (chord.alt) trigger += "ALT+";
    if (chord.shift) trigger += "SHIFT+";
    if (chord.super) trigger += "LOGO+";
    return trigger + name;
}

std::string portal_shortcut_id(const std::string& trigger) { return "velmora-dictate:" + trigger; }

}  // namespace velmora_desktop::platform::portal
