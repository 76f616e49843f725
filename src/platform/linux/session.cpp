#include "platform/session.h"

#include <cstdlib>
#include <mutex>

#include "platform/linux/session_choice.h"

namespace velmora_desktop::platform::session {

const Backend& current_backend() {
    static const Backend* chosen = [] {
        return new Backend(choose(gather_facts()));  // kept for the life of the process
    }();
    return *chosen;
}

const Choice& current() { return current_backend().choice; }

namespace {
std::mutex problem_mutex;
std::string problem;  // empty: hold to talk is as chosen
// Held while the listener runs, so that a change and the next one reach it in order.
std::mutex listener_mutex;
std::function<void(const Capabilities&)> listener;
}  // namespace

void on_hold_to_talk_change(std::function<void(const Capabilities&)> fn) {
    std::lock_guard lock(listener_mutex);
    listener = std::move(fn);
}

void set_hold_to_talk(bool available, const std::string& why) {
    std::lock_guard order(listener_mutex);
    {
        std::lock_guard lock(problem_mutex);
        const std::string now =
            available ? "" : why.empty() ? std::string("the desktop withdrew the shortcut") : why;
        // Only the step between working and not working is news; a second reason for the same
        // state replaces the text quietly.
        const bool changed = problem.empty() != now.empty();
        problem = now;
        if (!changed) return;
    }
    if (listener) listener(capabilities());
}

Capabilities capabilities() {
    Capabilities can = current().can;
    std::lock_guard lock(problem_mutex);
    if (!problem.empty()) {
        can.hold_to_talk = false;
        can.hold_to_talk_problem = problem;
    }
    return can;
}

std::string preferred_toolkit_platform() {
    const Backend& b = current_backend();
    // Qt 6.4 has no layer-shell: a Wayland window cannot place the indicator itself, while on
    // Xwayland it keeps today's placement. So the windows stay on X11 where the session has it.
    if (b.choice.backend == "x11" || b.choice.backend == "none") return "";
    return std::getenv("DISPLAY") ? "xcb" : "";
}

}  // namespace velmora_desktop::platform::session
