/*
 * Takes links apart by scanning their text, without decoding anything. The web check first refuses
 * blanks and control characters, then relies on the split for scheme and host. The printable form
 * stands apart and accepts any text.
 */
#include "base/links.h"

#include <cctype>
#include <cstdio>

namespace velmora_desktop::links {

LinkParts split_link(std::string_view url) {
    LinkParts parts;
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return parts;
    std::string_view scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return parts;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return parts;
    for (char c : scheme) parts.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return parts;
    // Without a '/', '?' or '#' the count is npos - 2, still huge, and substr stops at the end.
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // The last '@' ends the user part: a@b@host gives host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        // Brackets stay, so the colons inside an IPv6 host are not taken for a port. With no ']',
        // npos + 1 wraps to 0 and the host is empty.
        host = host.substr(0, host.find(']') + 1);
    } else if (auto port = host.find(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    if (!host.empty()) parts.host = std::string(host);
    return parts;
}

bool is_web_url(std::string_view url) {
    for (char c : url)
        if (std::iscntrl(static_cast<unsigned char>(c)) || c == ' ') return false;
    LinkParts parts = split_link(url);
    return (parts.scheme == "http" || parts.scheme == "https") && parts.host.has_value();
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (std::iscntrl(static_cast<unsigned char>(c))) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace velmora_desktop::links
