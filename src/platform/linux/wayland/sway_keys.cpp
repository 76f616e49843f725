// Global key combinations on sway: a press binding (no repeats) and a --release twin added over
// sway's IPC, each running "nop" with a name of ours; a second connection subscribed to binding
// events reports them. The focused program does not see the key. Bindings are removed on release
// and when the process quits. The same connection follows sway's focus events, so the focused
// window is known without asking sway at every typed token.
#include <pthread.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/linux/key_backends.h"
#include "platform/linux/key_codes.h"
#include "platform/linux/wayland/sway_ipc.h"

namespace velmora_desktop::platform::sway_keys {
namespace {

struct Service {
    std::mutex mutex;  // guards commands and the bindings
    int commands = -1;
    int events = -1;
    bool lost = false;
    std::map<int, std::string> bindings;  // id -> sway combination
    // The node with the keyboard focus: written by the events thread, read before each token.
    std::atomic<std::uint64_t> focus{0};
};

std::mutex service_mutex;
std::shared_ptr<Service> current;
std::mutex listener_mutex;  // held while a listener runs
ChordListener listener;

std::string tag(int id) { return "velmora:" + std::to_string(getpid()) + ":" + std::to_string(id); }

void notify(int id, ChordState state) {
    std::lock_guard lock(listener_mutex);
    if (listener) listener(id, state);
}

// "nop velmora:PID:ID:down" -> the id and state, when it is one of ours.
void on_binding(const std::string& payload) {
    auto event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object() || event.value("change", "") != "run") return;
    const std::string command = event.value("binding", nlohmann::json::object()).value("command", "");
    const std::string prefix = "nop velmora:" + std::to_string(getpid()) + ":";
    if (command.rfind(prefix, 0) != 0) return;
    const std::string rest = command.substr(prefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string::npos) return;
    const int id = std::atoi(rest.substr(0, colon).c_str());
    const std::string what = rest.substr(colon + 1);
    if (what == "down")
        notify(id, ChordState::Pressed);
    else if (what == "up")
        notify(id, ChordState::Released);
}

// The node of sway's tree that says it has the focus; 0 when none does.
std::uint64_t focused_in(const nlohmann::json& node) {
    if (!node.is_object()) return 0;
    if (node.value("focused", false)) return node.value("id", std::uint64_t{0});
    for (const char* children : {"nodes", "floating_nodes"})
        if (auto it = node.find(children); it != node.end() && it->is_array())
            for (const auto& child : *it)
                if (auto id = focused_in(child)) return id;
    return 0;
}

// A window or workspace event: a window that takes the focus, a workspace that takes it (one
// with windows is followed by the event of its window), or the focused window closing.
void on_focus_event(Service& s, const std::string& payload) {
    auto event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object()) return;
    const std::string change = event.value("change", "");
    const char* node = event.contains("container") ? "container" : "current";
    if (!event[node].is_object()) return;
    const auto id = event[node].value("id", std::uint64_t{0});
    if (change == "focus") {
        s.focus = id;
    } else if (change == "close" && node == std::string("container")) {
        std::uint64_t closed = id;
        s.focus.compare_exchange_strong(closed, 0);
    }
}

void run_events(std::shared_ptr<Service> s) {
    pthread_setname_np(pthread_self(), "velmora-swaykeys");
    while (auto message = sway_ipc::read_message(s->events)) {
        if (message->type == sway_ipc::kEventBinding)
            on_binding(message->payload);
        else if (message->type == sway_ipc::kEventWindow || message->type == sway_ipc::kEventWorkspace)
            on_focus_event(*s, message->payload);
        else if (message->type == sway_ipc::kEventShutdown)
            break;
    }
    std::lock_guard lock(s->mutex);
    s->lost = true;  // sway quit or restarted: the next grab connects again
}

std::shared_ptr<Service> service(std::string& error) {
    std::lock_guard lock(service_mutex);
    if (current) {
        std::lock_guard state(current->mutex);
        if (!current->lost) return current;
    }
    auto s = std::make_shared<Service>();
    s->commands = sway_ipc::connect_socket(error);
    if (s->commands < 0) return nullptr;
    s->events = sway_ipc::connect_socket(error);
    if (s->events < 0) {
        close(s->commands);
        return nullptr;
    }
    auto reply = sway_ipc::send_message(s->events, sway_ipc::kSubscribe,
                                        R"(["binding","shutdown","window","workspace"])")
                     ? sway_ipc::read_message(s->events)
                     : std::nullopt;
    if (!reply || nlohmann::json::parse(reply->payload, nullptr, false).value("success", false) != true) {
        error = "sway refused to report key bindings";
        close(s->commands);
        close(s->events);
        return nullptr;
    }
    // The focus as it is now; focus events from here on wait on the subscribed connection, and
    // the events thread applies them after this answer.
    auto tree = sway_ipc::send_message(s->commands, sway_ipc::kGetTree, "")
                    ? sway_ipc::read_message(s->commands)
                    : std::nullopt;
    if (tree) s->focus = focused_in(nlohmann::json::parse(tree->payload, nullptr, false));
    current = s;
    std::thread(run_events, s).detach();
    return s;
}

std::optional<std::string> unbind(Service& s, const std::string& combination) {
    auto a = sway_ipc::run_command(s.commands, "unbindsym --no-repeat " + combination);
    auto b = sway_ipc::run_command(s.commands, "unbindsym --release " + combination);
    return a ? a : b;
}

}  // namespace

std::string sway_combination(const KeyChord& chord) {
    const unsigned long sym = x11::keysym_of(chord.key);
    if (sym == 0) return "";
    char name[64];
    if (xkb_keysym_get_name(static_cast<xkb_keysym_t>(sym), name, sizeof name) <= 0) return "";
    std::string combination;
    if (chord.control || chord.primary) combination += "Ctrl+";
    if (chord.alt) combination += "Mod1+";
    if (chord.shift) combination += "Shift+";
    if (chord.super) combination += "Mod4+";
    return combination + name;
}

void set_chord_listener(ChordListener fn) {
    std::lock_guard lock(listener_mutex);
    listener = std::move(fn);
}

std::optional<std::string> grab_chord(int id, const KeyChord& chord) {
    const std::string combination = sway_combination(chord);
    if (combination.empty()) return "unknown key \"" + chord.key + "\"";
    std::string error;
    auto s = service(error);
    if (!s) return error;
    std::lock_guard lock(s->mutex);
    for (const auto& [other, bound] : s->bindings)
        if (bound == combination) return std::string("this combination is already registered");
    const std::string name = tag(id);
    if (auto failed = sway_ipc::run_command(s->commands,
                                            "bindsym --no-repeat " + combination + " nop " + name + ":down"))
        return "sway refused the combination: " + *failed;
    if (auto failed =
            sway_ipc::run_command(s->commands, "bindsym --release " + combination + " nop " + name + ":up")) {
        unbind(*s, combination);
        return "sway refused the combination: " + *failed;
    }
    s->bindings[id] = combination;
    return std::nullopt;
}

void release_chord(int id) {
    std::string error;
    auto s = service(error);
    if (!s) return;
    std::lock_guard lock(s->mutex);
    auto it = s->bindings.find(id);
    if (it == s->bindings.end()) return;
    unbind(*s, it->second);
    s->bindings.erase(it);
}

std::optional<std::uint64_t> focused_node() {
    std::string error;
    auto s = service(error);
    if (!s) return std::nullopt;
    return s->focus.load();
}

void release_all_chords() {
    std::shared_ptr<Service> s;
    {
        std::lock_guard lock(service_mutex);
        s = current;
    }
    if (!s) return;  // nothing was ever bound
    std::lock_guard lock(s->mutex);
    for (const auto& [id, combination] : s->bindings) unbind(*s, combination);
    s->bindings.clear();
}

}  // namespace velmora_desktop::platform::sway_keys
