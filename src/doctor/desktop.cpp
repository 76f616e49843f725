// Display, global shortcut and typing: the three checks that need the X display. On Wayland,
// global grabs and synthesised input reach only X11 programs (through Xwayland), or nothing.
#include <optional>

#include "doctor/checks.h"
#include "hotkey/accelerator.h"
#include "platform/global_keys.h"
#include "platform/session_probes.h"
#include "doctor/wayland.h"

namespace velmora_desktop::doctor {
namespace {

// Reads as a plural subject, because check_display continues it with "will not work" or "reach
// only X11 programs"; a new wording has to fit both sentences.
const char* kWaylandLoses = "the global shortcut, the key tap and typing into other programs";
const char* kUseX11 = "Choose an X11 (Xorg) session on the login screen.";

// The failure shared by the checks that need a display, or nothing when one is there.
std::optional<Check> without_display(const char* name, const Session& session, const std::string& needs) {
    // `needs` becomes the subject of "needs X11" or "needs one", so callers pass a singular
    // phrase: "Velmora" gives "a Wayland session without X11: Velmora needs X11".
    if (session.kind == SessionKind::WaylandOnly)
        return failure(name, "a Wayland session without X11: " + needs + " needs X11", kUseX11);
    if (session.kind == SessionKind::None)
        return failure(name, "no graphical session (DISPLAY is not set): " + needs + " needs one",
                       "Start Velmora from your desktop session, not from a text console or a service.");
    // Every other kind passes, XWayland included: an X display exists there, and the callers add
    // their own warning about its limits once their test has succeeded.
    return std::nullopt;
}

}  // namespace

// Narrows down from the session to the X server: the kind of session first, then whether the
// display opens, then its extensions. Each step returns its own advice, so the user reads about
// the first obstacle only.
Check check_display(const Session& session) {
    // With a Wayland backend the X11 steps below do not apply, and its own check gives the whole
    // answer. The other two checks in these sources branch the same way.
    if (wayland_backend()) return check_wayland_display();
    const char* name = "display";
    // Handled ahead of without_display, which would answer the same kind with its general
    // sentence; this one lists what the user loses. The call below can therefore only report a
    // session of kind None.
    if (session.kind == SessionKind::WaylandOnly)
        return failure(name, std::string("a Wayland session without X11 (no Xwayland): ") + kWaylandLoses +
                                 " will not work",
                       kUseX11);
    if (auto missing = without_display(name, session, "Velmora")) return *missing;
    const auto d = platform::probes::probe_display();
    if (!d.opened)
        return failure(name, d.error, "Start Velmora from your desktop session, so that DISPLAY names its X display.");
    // Collects both gaps into one phrase, so a server lacking both is reported once. Without XTEST
    // and with no XInput version the result is "XTEST (typing) and XInput 2.2 (the key tap,
    // absent)"; a server with version 2.0 ends in ", has 2.0)" instead.
    std::string lacking;
    if (!d.xtest) lacking = "XTEST (typing)";
    if (!d.xinput_2_2)
        lacking += (lacking.empty() ? "" : " and ") + std::string("XInput 2.2 (the key tap") +
                   (d.xinput_version.empty() ? ", absent)" : ", has " + d.xinput_version + ")");
    if (!lacking.empty())
        return failure(name, "X display " + d.name + " lacks " + lacking,
                       "Enable these X server extensions (they are on by default; check the server's -extension "
                       "options) or use a current X server.");
    const std::string found = "X display " + d.name + " with XTEST and XInput " + d.xinput_version;
    // Only a warning, since X11 programs can still be reached through Xwayland and the clipboard
    // insert method covers the rest.
    if (session.kind == SessionKind::XWayland)
        return warning(name, found + " through Xwayland in a Wayland session: " + kWaylandLoses +
                                 " reach only X11 programs",
                       "For every program, choose an X11 (Xorg) session on the login screen; meanwhile the "
                       "insert method \"clipboard\" works everywhere.");
    return ok(name, found);
}

// Tries the real grab and undoes it, since only the X server can tell whether a combination is
// free. A failed grab is then sorted into three cases: a cause other than a conflict, a conflict
// while Velmora is running, and a conflict with another program.
Check check_shortcut(const Session& session, const std::string& shortcut) {
    if (wayland_backend()) return check_wayland_shortcut(shortcut);
    const char* name = "shortcut";
    // Answered before parsing and before the display test, so "fn" and an empty shortcut are fine
    // even without a graphical session.
    if (shortcut == "fn" || shortcut.empty())
        return ok(name, shortcut.empty() ? "no shortcut is configured"
                                         : "the Fn key is read by the key tap (see display); nothing to grab");
    // Parsed before the session is looked at, so a mistyped combination is reported as such on a
    // machine without a display too. The chord is dereferenced below, which relies on this return.
    auto parsed = hotkey::parse_accelerator(shortcut);
    if (!parsed.chord)
        return failure(name, "\"" + shortcut + "\" is not a key combination: " + parsed.error,
                       "Give one like CommandOrControl+Shift+Space.");
    if (auto missing = without_display(name, session, "the global shortcut")) return *missing;
    constexpr int kId = 1;
    // The grab yields an error text on failure and nothing on success.
    if (auto error = platform::grab_chord(kId, *parsed.chord)) {
        // Called here as well as after a successful grab, so each path that tried one has cleaned
        // up before it returns.
        platform::release_all_chords();
        // A conflict is recognised only by the words "in use" in the error text. If grab_chord
        // worded it differently, a taken combination would end up here with advice about DISPLAY.
        if (error->find("in use") == std::string::npos)
            return failure(name, shortcut + " cannot be grabbed: " + *error,
                           "Start Velmora from your desktop session, so that DISPLAY names its X display.");
        // A running Velmora is the probable holder, which is no fault of the setup, so this is a
        // warning and does not change the exit status.
        if (platform::probes::velmora_running())
            return warning(name, shortcut + " is taken, most likely by the Velmora that is running now",
                           "If that Velmora does not react to it, quit it and run the check again.");
        // Probed only for the window manager's name, to give the user a place to look; when the
        // name is empty, the sentence about it is left out.
        const auto d = platform::probes::probe_display();
        std::string holder = "X11 does not say which program holds it";
        if (!d.window_manager.empty())
            holder += "; the window manager (" + d.window_manager + ") and desktop shortcut tools are the usual ones";
        return failure(name, shortcut + " is taken by another program (" + holder + ")",
                       "Free it in that program's keyboard settings, or choose another shortcut in Velmora's "
                       "settings.");
    }
    platform::release_chord(kId);
    platform::release_all_chords();
    return ok(name, shortcut + " can be grabbed and was given back");
}

// Sends a keystroke to a window of this process and reports how it fared; without a display it
// returns before any probe.
Check check_typing(const Session& session) {
    if (wayland_backend()) return check_wayland_typing();
    const char* name = "typing";
    if (auto missing = without_display(name, session, "typing into other programs")) {
        // The shared advice ends in a full stop, so the added sentence starts with a space. It
        // changes this check's own copy, not the text other checks return.
        missing->advice += " Meanwhile the insert method \"clipboard\" still works.";
        return *missing;
    }
    using platform::probes::Keystroke;
    const auto probe = platform::probes::keystroke_reaches_own_window();
    // Arrived is the only outcome that leaves the switch; the others return from it. There is no
    // default, so a new Keystroke value without a case here would fall through to the success
    // below.
    switch (probe.outcome) {
    case Keystroke::Arrived: break;
    case Keystroke::NoDisplay:
        return failure(name, probe.text, "Start Velmora from your desktop session, so that DISPLAY names its X display.");
    case Keystroke::NoXTest:
        return failure(name, probe.text,
                       "Enable the X server's XTEST extension (it is on by default); meanwhile the insert method "
                       "\"clipboard\" still works.");
    // Both outcomes get the same advice; probe.text carries what was observed.
    case Keystroke::Refused:
    case Keystroke::Lost:
        return failure(name, probe.text,
                       "Close or unlock the program that holds the keyboard (a screen lock, a full-screen game) "
                       "and run the check again.");
    }
    // Arrival in our own window proves the X11 path only, so under Xwayland the result is lowered
    // to a warning.
    if (session.kind == SessionKind::XWayland)
        return warning(name, "a keystroke reached a window of Velmora; native Wayland programs will not get typed text",
                       "Use the insert method \"clipboard\" for Wayland programs.");
    return ok(name, "a synthesised keystroke reached a window of Velmora");
}

}  // namespace velmora_desktop::doctor
