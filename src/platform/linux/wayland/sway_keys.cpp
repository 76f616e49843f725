// Global key combinations on sway: a press binding (no repeats) and a --release twin added over
// sway's IPC, each running "nop" with a name of ours; a second connection subscribed to binding
// events reports them. The focused program does not see the key. Bindings are removed on release
// and when the process quits.
#include <pthread.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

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

void run_events(std::shared_ptr<Service> s) {
    pthread_setname_np(pthread_self(), "velmora-swaykeys");
    while (auto message = sway_ipc::read_message(s->events)) {
        if (message->type == sway_ipc::kEventBinding)
            on_binding(message->payload);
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
    auto reply = sway_ipc::send_message(s->events, sway_ipc::kSubscribe, R"(["binding","shutdown"])")
                     ? sway_ipc::read_message(s->events)
                     : std::nullopt;
    if (!reply || nlohmann::json::parse(reply->payload, nullptr, false).value("success", false) != true) {
        error = "sway refused to report key bindings";
        close(s->commands);
        close(s->events);
        return nullptr;
    }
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
