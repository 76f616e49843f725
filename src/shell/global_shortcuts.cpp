#include "shell/global_shortcuts.h"

#include <QCoreApplication>

#include <map>

#include "hotkey/accelerator.h"
#include "platform/global_keys.h"

namespace velmora_desktop::shell {
namespace {

struct Registration {
    int id = 0;
    std::string shortcut;  // as the page wrote it; echoed in the events
    std::string window;    // who registered it and receives its events
};

// Registrations by the chord's canonical form, so "Ctrl+Shift+Space" and "Control+Shift+Space"
// are the same combination. Main thread only.
struct Registry {
    std::map<std::string, Registration> by_chord;
    int next_id = 1;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

std::string canonical(const platform::KeyChord& c) {
    std::string key;
    if (c.primary) key += "CommandOrControl+";
    if (c.super) key += "Super+";
    if (c.control) key += "Control+";
    if (c.alt) key += "Alt+";
    if (c.shift) key += "Shift+";
    return key + c.key;
}

void ok(const Reply& reply) { reply(true, "null"); }
void fail(const Reply& reply, const std::string& text) { reply(false, wire::quote(text)); }

std::optional<std::string> shortcut_arg(const Json& args) {
    auto it = args.find("shortcut");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void deliver(Shell& shell, int id, platform::ChordState state) {
    for (const auto& [chord, r] : registry().by_chord) {
        if (r.id != id) continue;
        const bool pressed = state == platform::ChordState::Pressed;
        Json payload{{"shortcut", r.shortcut}, {"state", pressed ? "Pressed" : "Released"}};
        deliver_event(shell, pressed ? "global-shortcut:pressed" : "global-shortcut:released",
                      QString::fromStdString(wire::dump(payload)), r.window);
        return;
    }
}

void register_op(const std::string& window, const Json& args, const Reply& reply) {
    auto shortcut = shortcut_arg(args);
    if (!shortcut) return fail(reply, "invalid args `shortcut` for command `register`");
    auto parsed = hotkey::parse_accelerator(*shortcut);
    if (!parsed.chord) return fail(reply, parsed.error);
    Registry& r = registry();
    std::string chord = canonical(*parsed.chord);
    if (r.by_chord.count(chord)) return fail(reply, "\"" + *shortcut + "\" is already registered");
    int id = r.next_id++;
    if (auto error = platform::grab_chord(id, *parsed.chord)) return fail(reply, *error);
    r.by_chord[chord] = {id, *shortcut, window};
    ok(reply);
}

void unregister_op(const Json& args, const Reply& reply) {
    auto shortcut = shortcut_arg(args);
    if (!shortcut) return fail(reply, "invalid args `shortcut` for command `unregister`");
    auto parsed = hotkey::parse_accelerator(*shortcut);
    if (!parsed.chord) return fail(reply, parsed.error);
    Registry& r = registry();
    auto it = r.by_chord.find(canonical(*parsed.chord));
    if (it != r.by_chord.end()) {  // unregistering what is not registered changes nothing
        platform::release_chord(it->second.id);
        r.by_chord.erase(it);
    }
    ok(reply);
}

}  // namespace

void register_global_shortcuts(Shell& shell) {
    // Chord events come on the key service's thread; they are handed to the main thread.
    platform::set_chord_listener([&shell](int id, platform::ChordState state) {
        QMetaObject::invokeMethod(qApp, [&shell, id, state] { deliver(shell, id, state); }, Qt::QueuedConnection);
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        platform::set_chord_listener({});
        platform::release_all_chords();
        registry().by_chord.clear();
    });

    add_plugin_op(shell, "global-shortcut", "register", "global-shortcut:allow-register",
                  [](const std::string& window, const Json& args, Reply reply) { register_op(window, args, reply); });
    add_plugin_op(shell, "global-shortcut", "unregister", "global-shortcut:allow-unregister",
                  [](const std::string&, const Json& args, Reply reply) { unregister_op(args, reply); });
    add_plugin_op(shell, "global-shortcut", "unregister_all", "global-shortcut:allow-unregister-all",
                  [](const std::string&, const Json&, Reply reply) {
                      platform::release_all_chords();
                      registry().by_chord.clear();
                      ok(reply);
                  });
}

}  // namespace velmora_desktop::shell
