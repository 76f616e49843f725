// Global keys by the session's backend: X11 key grabs, the desktop's GlobalShortcuts portal, sway
// IPC bindings, or (where the session has no way to report a held key) registrations that only
// the toggle switch drives. In every backend the toggle switch works on the registered chords too;
// when the portal refuses a chord, the chord stays registered for the toggle switch alone.
#include <map>
#include <mutex>

#include "base/log.h"
#include "platform/global_keys.h"
#include "platform/linux/key_backends.h"
#include "platform/linux/session_choice.h"

namespace velmora_desktop::platform {
namespace {

using session::Keys;

struct Toggles {
    std::mutex mutex;  // held while a listener runs, like the backends' own
    ChordListener listener;
    std::map<int, bool> held;  // registered id -> held by the toggle switch
};

Toggles& toggles() {
    static auto* t = new Toggles;
    return *t;
}

Keys keys() { return session::current_backend().keys; }

void deliver(int id, ChordState state) {
    Toggles& t = toggles();
    std::lock_guard lock(t.mutex);
    if (auto it = t.held.find(id); it != t.held.end()) it->second = state == ChordState::Pressed;
    if (t.listener) t.listener(id, state);
}

}  // namespace

void set_chord_listener(ChordListener listener) {
    ChordListener forward = listener ? ChordListener(deliver) : ChordListener();
    {
        Toggles& t = toggles();
        std::lock_guard lock(t.mutex);
        t.listener = std::move(listener);
    }
    switch (keys()) {
        case Keys::X11Grab:
            x11_keys::set_chord_listener(forward);
            break;
        case Keys::Portal:
            portal_keys::set_chord_listener(forward);
            break;
        case Keys::SwayIpc:
            sway_keys::set_chord_listener(forward);
            break;
        case Keys::Toggle:
            break;
    }
}

std::optional<std::string> grab_chord(int id, const KeyChord& chord) {
    std::optional<std::string> error;
    switch (keys()) {
        case Keys::X11Grab:
            error = x11_keys::grab_chord(id, chord);
            break;
        case Keys::Portal:
            error = portal_keys::grab_chord(id, chord);
            if (error && error->rfind("unknown key", 0) != 0) {
                // Portal missing, refusing or cancelled: the toggle switch still drives the chord.
                log::core().warn("global shortcuts: {}; the shortcut works only through \"{}\"", *error,
                                 session::current().can.toggle_command);
                session::set_hold_to_talk(false, *error);
                error.reset();
            }
            break;
        case Keys::SwayIpc:
            error = sway_keys::grab_chord(id, chord);
            break;
        case Keys::Toggle:
            break;  // nothing to grab: only the toggle switch reports this chord
    }
    if (!error) {
        std::lock_guard lock(toggles().mutex);
        toggles().held[id] = false;
    }
    return error;
}

void release_chord(int id) {
    {
        std::lock_guard lock(toggles().mutex);
        toggles().held.erase(id);
    }
    switch (keys()) {
        case Keys::X11Grab:
            x11_keys::release_chord(id);
            break;
        case Keys::Portal:
            portal_keys::release_chord(id);
            break;
        case Keys::SwayIpc:
            sway_keys::release_chord(id);
            break;
        case Keys::Toggle:
            break;
    }
}

void release_all_chords() {
    {
        std::lock_guard lock(toggles().mutex);
        toggles().held.clear();
    }
    switch (keys()) {
        case Keys::X11Grab:
            x11_keys::release_all_chords();
            break;
        case Keys::Portal:
            portal_keys::release_all_chords();
            break;
        case Keys::SwayIpc:
            sway_keys::release_all_chords();
            break;
        case Keys::Toggle:
            break;
    }
}

bool toggle_chords() {
    Toggles& t = toggles();
    std::lock_guard lock(t.mutex);
    if (t.held.empty()) return false;
    for (auto& [id, held] : t.held) {
        held = !held;
        if (t.listener) t.listener(id, held ? ChordState::Pressed : ChordState::Released);
    }
    return true;
}

}  // namespace velmora_desktop::platform
