#pragma once
// Small URL helpers for links that arrive from outside (deep links, links a page asks to open).
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop::links {

struct LinkParts {
    std::string scheme;               // lower case; empty when the text has no scheme
    std::optional<std::string> host;  // the authority's host, when the URL has one
};

LinkParts split_link(std::string_view url);

// True for an absolute http or https URL with a host and nothing that a shell or log could
// misread (no whitespace or control characters).
bool is_web_url(std::string_view url);

// The text with control characters written as \xNN, so one link is one log line.
std::string printable(std::string_view text);

}  // namespace velmora_desktop::links
