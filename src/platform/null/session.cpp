/*
 * Describes a session with no desktop services through one fixed Choice, from which capabilities()
 * takes its answer.
 */
#include "platform/session.h"

namespace velmora_desktop::platform::session {

const Choice& current() {
    // The lambda runs once, on the first call, even when threads race to it, so the returned
    // reference stays valid.
    static const Choice choice = [] {
        Choice c;
        c.backend = "none";
        // Capabilities starts with these three set to true, so each has to be cleared here.
        c.can.hold_to_talk = false;
        c.can.key_tap = false;
        c.can.typing_reaches_native = false;
        c.line = "session: none (no desktop services on this system)";
        c.notes = {"Global shortcuts, the key tap and typing are not available on this system."};
        return c;
    }();
    return choice;
}

Capabilities capabilities() { return current().can; }

void on_hold_to_talk_change(std::function<void(const Capabilities&)>) {}  // it never changes here

std::string preferred_toolkit_platform() { return {}; }  // the toolkit's own choice

}  // namespace velmora_desktop::platform::session
