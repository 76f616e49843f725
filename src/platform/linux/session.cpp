#include "platform/session.h"

#include <cstdlib>

#include "platform/linux/session_choice.h"

namespace velmora_desktop::platform::session {

const Backend& current_backend() {
    static const Backend* chosen = [] {
        return new Backend(choose(gather_facts()));  // kept for the life of the process
    }();
    return *chosen;
}

const Choice& current() { return current_backend().choice; }

std::string preferred_toolkit_platform() {
    const Backend& b = current_backend();
    // Qt 6.4 has no layer-shell: a Wayland window cannot place the indicator itself, while on
    // Xwayland it keeps today's placement. So the windows stay on X11 where the session has it.
    if (b.choice.backend == "x11" || b.choice.backend == "none") return "";
    return std::getenv("DISPLAY") ? "xcb" : "";
}

}  // namespace velmora_desktop::platform::session
