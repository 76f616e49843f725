/*
 * Autostart reads as off and cannot be turned on, and a URL scheme cannot be registered; turning
 * autostart off succeeds because that state already holds.
 */
#include "platform/desktop_integration.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform {

bool autostart_enabled(const AutostartEntry&) { return false; }
std::optional<std::string> enable_autostart(const AutostartEntry&) { return null::kUnavailable; }
std::optional<std::string> disable_autostart(const AutostartEntry&) { return std::nullopt; }  // it is off

std::optional<std::string> register_url_scheme(const AutostartEntry&, const std::string&) { return null::kUnavailable; }

}  // namespace velmora_desktop::platform
