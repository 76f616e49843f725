#pragma once
// Launch at login and the URL scheme handler.
// Linux: XDG autostart entry and a .desktop entry with x-scheme-handler; macOS: a per-user
// launch agent and the bundle's URL types.
#include <optional>
#include <string>

namespace velmora_desktop::platform {

struct AutostartEntry {
    std::string identifier;  // "com.velmora.desktop"
    std::string name;        // "Velmora"
    std::string exe;         // absolute path of the program
};

bool autostart_enabled(const AutostartEntry& entry);
std::optional<std::string> enable_autostart(const AutostartEntry& entry);
std::optional<std::string> disable_autostart(const AutostartEntry& entry);

// Makes the system deliver URLs of `scheme` to `exe` (as its first argument).
std::optional<std::string> register_url_scheme(const AutostartEntry& entry, const std::string& scheme);

}  // namespace velmora_desktop::platform
