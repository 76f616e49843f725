/*
 * Decides whether a text may serve as the service address. It checks the prefix, then the
 * forbidden characters, then port and host, and only for a well-formed address the rules on https
 * and loopback. The host is checked as text, with no name lookup.
 */
#include "base/service_address.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace velmora_desktop {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_port(std::string_view port) {
    // Five digits at most keep stoul far from overflow; 65536 still gets through here and fails
    // the range.
    if (!all_digits(port) || port.size() > 5) return false;
    const unsigned long n = std::stoul(std::string(port));
    return n >= 1 && n <= 65535;
}

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.substr(0, 4) != "127.") return false;
    int parts = 0;
    // The last part puts `at` one past the size and ends the loop. A trailing dot, as in
    // "127.0.0.1.", leaves it equal to the size, so one more round sees an empty part and refuses.
    for (std::size_t at = 0; at <= host.size();) {
        std::size_t dot = std::min(host.find('.', at), host.size());
        std::string_view part = host.substr(at, dot - at);
        if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

bool valid_host(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
}

}  // namespace

bool has_control_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

std::optional<std::string> api_url_refusal(std::string_view url, bool release) {
    const std::string invalid = "service address refused: not a valid http or https address";
    bool https = url.substr(0, 8) == "https://";
    if (!https && url.substr(0, 7) != "http://") return invalid;
    std::string_view rest = url.substr(https ? 8 : 7);
    std::string_view authority = rest.substr(0, rest.find('/'));
    // No user part (which would hide the real host), query, fragment or white space.
    const std::string_view banned = " \\?#@";
    if (has_control_characters(url) ||
        std::any_of(url.begin(), url.end(), [&](char c) { return banned.find(c) != std::string_view::npos; }))
        return invalid;
    std::string_view host = authority;
    std::size_t colon = authority.rfind(':');
    // A colon with a ']' after it is part of an IPv6 literal: [::1] is kept whole, while
    // [::1]:8080 is cut before 8080.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        if (!valid_port(authority.substr(colon + 1))) return invalid;
        host = authority.substr(0, colon);
    }
    if (!valid_host(host)) return invalid;
    if (release && !https) return "service address refused: a release build needs an https address";
    if (!https && !loopback_host(host))
        return "service address refused: plain http is only allowed for loopback addresses";
    return std::nullopt;
}

}  // namespace velmora_desktop
