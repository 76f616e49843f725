/*
 * Checks event names character by character and passes accepted events to the shell as JSON text.
 */
#include "base/app_handle.h"

#include <cctype>

namespace velmora_desktop {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    // unsigned char matters: isalnum is undefined for negative values, which bytes above 127 could
    // become as plain char.
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    }
    return true;
}

bool emit_event(const AppHandle& app, const std::string& event, const Json& payload) {
    if (!app.emit_raw || !valid_event_name(event)) return false;
    app.emit_raw(event, wire::dump(payload));
    return true;
}

}  // namespace velmora_desktop
