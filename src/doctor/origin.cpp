#include "doctor/origin.h"

#include <regex>

namespace velmora_desktop::doctor {

bool is_loopback_origin(const std::string& origin) {
    static const std::regex loopback(R"(^https?://(127\.[0-9]+\.[0-9]+\.[0-9]+|localhost|\[::1\])(:[0-9]+)?/?$)",
                                     std::regex::icase);
    return std::regex_match(origin, loopback);
}

std::optional<std::string> origin_rule_violation(const std::string& origin, bool release) {
    static const std::regex shape(R"(^(https?)://[^/\s]+/?$)", std::regex::icase);
    std::smatch m;
    if (!std::regex_match(origin, m, shape)) return "\"" + origin + "\" is not an origin like https://host[:port]";
    const bool https = m[1].str().size() == 5;
    if (https) return std::nullopt;
    if (release) return "this build talks to its service over https only, not " + origin;
    if (!is_loopback_origin(origin)) return "plain http is allowed only to this computer, not " + origin;
    return std::nullopt;
}

}  // namespace velmora_desktop::doctor
