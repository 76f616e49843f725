// Global key combinations through the desktop's GlobalShortcuts portal: one portal session holds
// every chord we have, each with its preferred trigger; Activated reports a press and Deactivated
// the release. KDE Plasma 5.27 registers only the shortcuts named in CreateSession's options (a
// later BindShortcuts alone registers none), while newer portals bind them with BindShortcuts, so
// both carry them. The session token is fixed: the desktop names the shortcuts' group after it. A
// change of chords closes the session and opens a new one with the new set.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "platform/linux/key_backends.h"
#include "platform/linux/session_choice.h"
#include "platform/linux/wayland/portal.h"
#include "platform/linux/wayland/portal_shortcuts.h"

namespace velmora_desktop::platform::portal_keys {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSessionToken = "velmora";
constexpr const char* kDescription = "Hold to dictate (Velmora)";
// BindShortcuts may show a dialog for the user to confirm.
constexpr int kCreateTimeoutMs = 10000;
constexpr int kBindTimeoutMs = 60000;

struct State {
    // Held through each change of the chords, portal calls included; the portal's signals never
    // take it (their thread must stay free to read the answers those calls wait for).
    std::mutex calls;
    std::shared_ptr<portal::Connection> connection;  // under `calls`
    std::mutex mutex;                                // guards the three below, briefly
    std::string session;                             // the open portal session; empty: none
    std::map<int, std::string> triggers;             // id -> preferred trigger
    std::set<int> held;
    // The connection's number: callbacks of an abandoned one are ignored. After the portal left
    // the bus, a new connection is made: the portal's back end may still hold our session under
    // the old bus name, and a new name gives a new session path (the token, and with it the
    // desktop's name for our shortcuts, stays the same).
    uint64_t generation = 0;
    bool stale = false;
};

State& state() {
    static auto* s = new State;
    return *s;
}

std::mutex listener_mutex;  // held while a listener runs
ChordListener listener;

void notify(int id, ChordState chord_state) {
    std::lock_guard lock(listener_mutex);
    if (listener) listener(id, chord_state);
}

int id_of(State& s, const std::string& portal_id) {
    for (const auto& [id, trigger] : s.triggers)
        if (portal::portal_shortcut_id(trigger) == portal_id) return id;
    return -1;
}

void on_key(const std::string&, GVariant* parameters, bool pressed) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* shortcut = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &shortcut, nullptr, nullptr);
    State& s = state();
    int id = -1;
    {
        std::lock_guard lock(s.mutex);
        if (s.session != session) return;
        id = id_of(s, shortcut);
        if (id < 0) return;
        // A held key may be reported again; only the first press and the matching release count.
        if (pressed ? !s.held.insert(id).second : s.held.erase(id) == 0) return;
    }
    notify(id, pressed ? ChordState::Pressed : ChordState::Released);
}

// The desktop withdrew the session (or the bus went away): a held chord is released, and only
// the toggle switch drives the chords until the next registration opens a new session.
void withdrawn(const std::string& why, uint64_t generation, bool reconnect) {
    State& s = state();
    std::set<int> held;
    {
        std::lock_guard lock(s.mutex);
        if (generation != s.generation) return;
        if (reconnect) s.stale = true;
        if (s.session.empty()) return;
        s.session.clear();
        held.swap(s.held);
    }
    log::core().warn("global shortcuts: {}; the shortcut now works only through \"{}\"", why,
                     session::current().can.toggle_command);
    session::set_hold_to_talk(false, why);
    for (int id : held) notify(id, ChordState::Released);
}

void on_changed(const std::string&, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    GVariantIter* shortcuts = nullptr;
    g_variant_get(parameters, "(&oa(sa{sv}))", &session, &shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_loop(shortcuts, "(&s@a{sv})", &id, &properties))
        log::core().info("global shortcuts: the desktop now triggers {} with \"{}\"", id,
                         portal::lookup_string(properties, "trigger_description"));
    g_variant_iter_free(shortcuts);
}

void register_again(uint64_t generation);

std::shared_ptr<portal::Connection> connection(State& s, std::string& error) {
    uint64_t generation = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.connection && s.connection->alive() && !s.stale) return s.connection;
        s.session.clear();
        s.held.clear();
        s.stale = false;
        generation = ++s.generation;
    }
    s.connection = portal::Connection::open(
        {
            {kInterface, "Activated", [](const std::string& p, GVariant* v) { on_key(p, v, true); }},
            {kInterface, "Deactivated", [](const std::string& p, GVariant* v) { on_key(p, v, false); }},
            {kInterface, "ShortcutsChanged", on_changed},
            {"org.freedesktop.portal.Session", "Closed",
             [generation](const std::string& path, GVariant*) {
                 bool ours = false;
                 {
                     std::lock_guard lock(state().mutex);
                     ours = path == state().session;
                 }
                 if (ours) withdrawn("the desktop closed the shortcut session", generation, false);
             }},
        },
        [generation](const std::string& why) { withdrawn(why, generation, true); },
        [generation] { std::thread(register_again, generation).detach(); }, error);
    return s.connection;
}

std::optional<std::string> open_session(State& s, const std::map<int, std::string>& triggers);

// The portal is back on the bus (restarted after it went away): our chords are registered again,
// so hold to talk returns without the user doing anything.
void register_again(uint64_t generation) {
    State& s = state();
    std::lock_guard calls(s.calls);
    std::map<int, std::string> triggers;
    {
        std::lock_guard lock(s.mutex);
        if (generation != s.generation || !s.session.empty() || s.triggers.empty()) return;
        triggers = s.triggers;
    }
    if (auto error = open_session(s, triggers)) {
        log::core().warn("global shortcuts: the desktop portal is back but refused the shortcut: {}", *error);
        return;
    }
    log::core().info("global shortcuts: the desktop portal is back; hold to talk works again");
    session::set_hold_to_talk(true);
}

GVariant* shortcut_list(const std::map<int, std::string>& triggers) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, trigger] : triggers) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(kDescription));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                              g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&list, "(s@a{sv})", portal::portal_shortcut_id(trigger).c_str(),
                              g_variant_builder_end(&properties));
    }
    return g_variant_builder_end(&list);
}

void close_session(State& s) {
    std::string session;
    {
        std::lock_guard lock(s.mutex);
        session.swap(s.session);
        s.held.clear();
    }
    if (!session.empty() && s.connection && s.connection->alive())
        s.connection->call(session, "org.freedesktop.portal.Session", "Close", g_variant_new("()"));
}

// Opens a session holding `triggers` (closing the one before); the error text on failure.
std::optional<std::string> open_session(State& s, const std::map<int, std::string>& triggers) {
    close_session(s);
    if (triggers.empty()) return std::nullopt;
    std::string error;
    auto c = connection(s, error);
    if (!c) return "the desktop portal cannot be reached: " + error;
    auto created = c->request(
        kInterface, "CreateSession",
        [&](const char* token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(kSessionToken));
            g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(triggers));
            return g_variant_new("(@a{sv})", g_variant_builder_end(&options));
        },
        kCreateTimeoutMs);
    if (!created.ok) return "the desktop's shortcut portal did not open a session: " + created.error;
    const std::string session = portal::lookup_string(created.results.get(), "session_handle");
    if (session.empty()) return std::string("the desktop's shortcut portal gave no session");
    {
        std::lock_guard lock(s.mutex);
        s.session = session;
        s.triggers = triggers;  // so that a press arriving from now on is recognised
    }
    auto bound = c->request(
        kInterface, "BindShortcuts",
        [&](const char* token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
            return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcut_list(triggers), "",
                                 g_variant_builder_end(&options));
        },
        kBindTimeoutMs);
    if (!bound.ok) {
        close_session(s);
        return "the desktop did not bind the shortcut: " + bound.error;
    }
    if (GVariant* list =
            g_variant_lookup_value(bound.results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        GVariantIter it;
        g_variant_iter_init(&it, list);
        const char* id = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_loop(&it, "(&s@a{sv})", &id, &properties))
            log::core().info("global shortcuts: {} is triggered by \"{}\"", id,
                             portal::lookup_string(properties, "trigger_description"));
        g_variant_unref(list);
    }
    return std::nullopt;
}

}  // namespace

void set_chord_listener(ChordListener fn) {
    std::lock_guard lock(listener_mutex);
    listener = std::move(fn);
}

std::optional<std::string> grab_chord(int id, const KeyChord& chord) {
    const std::string trigger = portal::portal_trigger(chord);
    if (trigger.empty()) return "unknown key \"" + chord.key + "\"";
    State& s = state();
    std::lock_guard calls(s.calls);
    std::map<int, std::string> before;
    {
        std::lock_guard lock(s.mutex);
        before = s.triggers;
    }
    for (const auto& [other, bound] : before)
        if (bound == trigger) return std::string("this combination is already registered");
    auto triggers = before;
    triggers[id] = trigger;
    if (auto error = open_session(s, triggers)) {
        {
            std::lock_guard lock(s.mutex);
            s.triggers = before;
        }
        if (!before.empty()) open_session(s, before);  // keep the others working
        return error;
    }
    session::set_hold_to_talk(true);
    return std::nullopt;
}

void release_chord(int id) {
    State& s = state();
    std::lock_guard calls(s.calls);
    std::map<int, std::string> triggers;
    {
        std::lock_guard lock(s.mutex);
        if (s.triggers.erase(id) == 0) return;
        triggers = s.triggers;
    }
    if (auto error = open_session(s, triggers))
        log::core().warn("global shortcuts: the remaining shortcuts were lost: {}", *error);
}

void release_all_chords() {
    State& s = state();
    std::lock_guard calls(s.calls);
    {
        std::lock_guard lock(s.mutex);
        s.triggers.clear();
    }
    close_session(s);
}

}  // namespace velmora_desktop::platform::portal_keys
