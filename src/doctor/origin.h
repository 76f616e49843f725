#pragma once
// The transport rule for the service origin: https, or plain http to this computer only (the
// reference service on loopback); a release build accepts https alone. The same rule the build
// applies to its default origin.
#include <optional>
#include <string>

namespace velmora_desktop::doctor {

// Why the origin may not be used, or nothing when it may.
std::optional<std::string> origin_rule_violation(const std::string& origin, bool release);

// Whether the origin's host is a loopback address (127.x.y.z, localhost, [::1]).
bool is_loopback_origin(const std::string& origin);

}  // namespace velmora_desktop::doctor
