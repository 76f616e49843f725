#pragma once
// What a page may set as the service address and as the session token. Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop {

// Why `url` may not become the API base, or nothing when it may: the same rule as the build's
// default origin. https://host[:port][/path], or http:// only on a loopback address (127.x.x.x,
// localhost, [::1]); https only in a release build. No user part, query, fragment, spaces or
// control characters, so the session token cannot be sent anywhere else.
std::optional<std::string> api_url_refusal(std::string_view url, bool release);

// True when `text` holds a control character (C0 or DEL), which a token must not: it goes into
// a request header.
bool has_control_characters(std::string_view text);

}  // namespace velmora_desktop
