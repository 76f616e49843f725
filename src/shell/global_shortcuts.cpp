/*
 * Lets pages register system-wide key combinations and turns each press and release into an event
 * for the window that registered it. The table by_chord ties the parts together: registering grabs
 * the chord under a new id and adds an entry, the listener's events look the entry up by that id
 * on the main thread, and unregistering or quitting releases the grab and removes the entry.
 */
#include "shell/global_shortcuts.h"

#include <QCoreApplication>
#include <map>

#include "hotkey/accelerator.h"
#include "platform/global_keys.h"
#include "shell/service_command.h"

namespace velmora_desktop::shell {
namespace {

// The fixed modifier order gives one key per chord, however the page spelled it: control, shift
// and the key "A" always give "Control+Shift+A". Registering and unregistering must both use it,
// or an entry would not be found again.
std::string canonical(const platform::KeyChord& c) {
    std::string key;
    if (c.primary) key += "CommandOrControl+";
    if (c.super) key += "Super+";
    if (c.control) key += "Control+";
    if (c.alt) key += "Alt+";
    if (c.shift) key += "Shift+";
    return key + c.key;
}

std::optional<std::string> shortcut_arg(const Json& args) {
    auto it = args.find("shortcut");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void deliver(Shell& shell, int id, platform::ChordState state) {
    // The table is keyed by chord, so the id is searched for. An event still queued when its
    // combination was unregistered finds no entry and is dropped.
    for (const auto& [chord, r] : shell.shortcuts.by_chord) {
        if (r.id != id) continue;
        const bool pressed = state == platform::ChordState::Pressed;
        // The page gets back the spelling it registered with, not the canonical one.
        Json payload{{"shortcut", r.shortcut}, {"state", pressed ? "Pressed" : "Released"}};
        deliver_event(shell, pressed ? "global-shortcut:pressed" : "global-shortcut:released",
                      QString::fromStdString(wire::dump(payload)), r.window);
        return;
    }
}

Outcome register_op(GlobalShortcuts& r, const std::string& window, const Json& args) {
    auto shortcut = shortcut_arg(args);
    if (!shortcut) return Outcome::fail("invalid args `shortcut` for command `register`");
    auto parsed = hotkey::parse_accelerator(*shortcut);
    if (!parsed.chord) return Outcome::fail(parsed.error);
    std::string chord = canonical(*parsed.chord);
    // One chord has one owner across all windows, and a duplicate is turned away before it takes
    // an id or reaches the platform.
    if (r.by_chord.count(chord)) return Outcome::fail("\"" + *shortcut + "\" is already registered");
    // The id is used up even if the grab fails, so a late event can't match a newer entry.
    int id = r.next_id++;
    if (auto error = platform::grab_chord(id, *parsed.chord)) return Outcome::fail(*error);
    r.by_chord[chord] = {id, *shortcut, window};
    return Outcome::none();
}

Outcome unregister_op(GlobalShortcuts& r, const Json& args) {
    auto shortcut = shortcut_arg(args);
    if (!shortcut) return Outcome::fail("invalid args `shortcut` for command `unregister`");
    auto parsed = hotkey::parse_accelerator(*shortcut);
    if (!parsed.chord) return Outcome::fail(parsed.error);
    auto it = r.by_chord.find(canonical(*parsed.chord));
    if (it != r.by_chord.end()) {  // unregistering what is not registered changes nothing
        platform::release_chord(it->second.id);
        r.by_chord.erase(it);
    }
    return Outcome::none();
}

}  // namespace

void start_global_shortcuts(Shell& shell) {
    // Chord events come on the key service's thread; they are handed to the main thread.
    platform::set_chord_listener([&shell](int id, platform::ChordState state) {
        QMetaObject::invokeMethod(
            qApp, [&shell, id, state] { deliver(shell, id, state); }, Qt::QueuedConnection);
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&shell] {
        // The listener goes first, so that releasing the grabs reports nothing more to the shell.
        platform::set_chord_listener({});
        platform::release_all_chords();
        shell.shortcuts.by_chord.clear();
    });
}

std::vector<CommandSpec> global_shortcut_commands(Shell& shell) {
    GlobalShortcuts& r = shell.shortcuts;
    return {
        service_command(
            "global-shortcut", "register", "global-shortcut:allow-register",
            [&r](const std::string& window, const Json& args) { return register_op(r, window, args); }),
        service_command("global-shortcut", "unregister", "global-shortcut:allow-unregister",
                        [&r](const std::string&, const Json& args) { return unregister_op(r, args); }),
        service_command("global-shortcut", "unregister_all", "global-shortcut:allow-unregister-all",
                        [&r](const std::string&, const Json&) {
                            // This drops the combinations of every window, not just the caller's.
                            platform::release_all_chords();
                            r.by_chord.clear();
                            return Outcome::none();
                        }),
    };
}

}  // namespace velmora_desktop::shell
