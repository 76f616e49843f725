// Display, shortcut and typing checks when the session runs on a Wayland backend: what was chosen
// from the session's facts, whether a held shortcut can be reported, whether typed text reaches
// the session's own programs, and what to do about each thing that cannot work.
#include "doctor/wayland.h"

#include "hotkey/accelerator.h"
#include "platform/global_keys.h"
#include "platform/session.h"
#include "platform/session_probes.h"
#include "platform/typing.h"

namespace velmora_desktop::doctor {
namespace {

const platform::session::Choice& session() { return platform::session::current(); }

std::string without_prefix(const std::string& line) {
    const std::string prefix = "session: ";
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

}  // namespace

bool wayland_backend() {
    const std::string& b = session().backend;
    return b != "x11" && b != "none";
}

Check check_wayland_display() { return ok("display", "Wayland, " + without_prefix(session().line)); }

Check check_wayland_shortcut(const std::string& shortcut) {
    const char* name = "shortcut";
    const auto& can = session().can;
    if (shortcut == "fn")
        return failure(name, "the Fn key cannot be read in a Wayland session (no key tap without privileges)",
                       "Choose a key combination as the shortcut in Velmora's settings.");
    if (shortcut.empty()) return ok(name, "no shortcut is configured");
    auto parsed = hotkey::parse_accelerator(shortcut);
    if (!parsed.chord)
        return failure(name, "\"" + shortcut + "\" is not a key combination: " + parsed.error,
                       "Give one like CommandOrControl+Shift+Space.");
    if (!can.hold_to_talk)
        return warning(
            name, "hold to talk is not possible in this session (no GlobalShortcuts portal, no sway IPC)",
            "Bind \"" + can.toggle_command +
                "\" to a key in your desktop's keyboard settings: press it once to start, again to stop.");
    const bool portal = session().line.find("GlobalShortcuts portal") != std::string::npos;
    const std::string through = portal ? "the desktop's GlobalShortcuts portal" : "sway";
    // sway replaces a binding of the same keys without a word, and the portal's session of the
    // same name is the running Velmora's: trying ours would take its shortcut away.
    if (platform::probes::velmora_running())
        return ok(name, shortcut + " was not tried: the Velmora that is running holds it through " + through);
    constexpr int kId = 1;
    auto error = platform::grab_chord(kId, *parsed.chord);
    // The portal's refusal leaves the chord to the toggle switch and says why in the capabilities.
    if (!error && !platform::session::capabilities().hold_to_talk)
        error = platform::session::capabilities().hold_to_talk_problem;
    if (error) {
        platform::release_all_chords();
        return failure(
            name, shortcut + " cannot be bound: " + *error,
            portal ? "Allow Velmora's shortcut in your desktop's settings (Shortcuts), or bind \"" +
                         can.toggle_command + "\" to a key there (press once to start, again to stop)."
                   : "Start Velmora from inside your sway session, so that SWAYSOCK names its IPC socket.");
    }
    platform::release_chord(kId);
    return ok(name,
              shortcut + " can be bound through " + through + " with press and release, and was given back");
}

Check check_wayland_typing() {
    const char* name = "typing";
    const auto& can = session().can;
    if (!can.typing_reaches_native) {
        for (const auto& note : session().notes)
            if (note.find("virtual keyboard") != std::string::npos)
                return warning(name, "typed text cannot reach native Wayland programs here", note);
    }
    auto opened = platform::typing::open_keyboard();
    if (!opened.keyboard)
        return failure(
            name, opened.error,
            "Start Velmora from inside your Wayland session; meanwhile the insert method \"clipboard\" "
            "still works.");
    if (session().line.find("RemoteDesktop portal (clipboard") != std::string::npos)
        return ok(name,
                  "the desktop's RemoteDesktop portal allowed keyboard input; text reaches native Wayland "
                  "programs as keys where your layout has every character, else by paste with the "
                  "clipboard given back");
    return ok(name,
              "a virtual keyboard of the compositor is ready; typed text reaches native Wayland programs");
}

}  // namespace velmora_desktop::doctor
