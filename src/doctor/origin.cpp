#include "doctor/origin.h"

#include <regex>

#include "base/service_address.h"

namespace velmora_desktop::doctor {

bool is_loopback_origin(const std::string& origin) {
    static const std::regex loopback(R"(^https?://(127\.[0-9]+\.[0-9]+\.[0-9]+|localhost|\[::1\])(:[0-9]+)?/?$)",
                                     std::regex::icase);
    return std::regex_match(origin, loopback);
}

std::optional<std::string> origin_rule_violation(const std::string& origin, bool release) {
    // The rule is the one a page's service address is held to; only the wording is the check's own.
    static const std::regex shape(R"(^(https?)://[^/\s]+/?$)", std::regex::icase);
    std::smatch m;
    const std::string not_an_origin = "\"" + origin + "\" is not an origin like https://host[:port]";
    if (!std::regex_match(origin, m, shape)) return not_an_origin;
    if (!api_url_refusal(origin, release)) return std::nullopt;
    const bool https = m[1].str().size() == 5;
    if (https) return not_an_origin;
    if (release) return "this build talks to its service over https only, not " + origin;
    if (!is_loopback_origin(origin)) return "plain http is allowed only to this computer, not " + origin;
    return not_an_origin;  // e.g. a port out of range
}

}  // namespace velmora_desktop::doctor
