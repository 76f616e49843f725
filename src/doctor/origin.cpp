#include "doctor/origin.h"

#include <regex>

#include "base/service_address.h"

namespace velmora_desktop::doctor {

bool is_loopback_origin(const std::string& origin) {
    // The shared rule lets plain http through to this computer only.
    const auto scheme_end = origin.find("://");
    return scheme_end != std::string::npos && !api_url_refusal("http" + origin.substr(scheme_end), false);
}

std::optional<std::string> origin_rule_violation(const std::string& origin, bool release) {
    // The rule is the one a page's service address is held to; only the wording is the check's own.
    static const std::regex shape(R"(^(https?)://[^/\s]+/?$)", std::regex::icase);
    std::smatch m;
    const std::string not_an_origin = "\"" + origin + "\" is not an origin like https://host[:port]";
    if (!std::regex_match(origin, m, shape)) return not_an_origin;
    if (!api_url_refusal(origin, release)) return std::nullopt;
    const bool https = m[1].str().size() == 5;
    // Plain http: refused for the transport alone when the same address over https would do.
    if (https || api_url_refusal("https" + origin.substr(4), false)) return not_an_origin;  // e.g. a port out of range
    if (release) return "this build talks to its service over https only, not " + origin;
    return "plain http is allowed only to this computer, not " + origin;
}

}  // namespace velmora_desktop::doctor
