#include "hotkey/fn_usage.h"

#include <charconv>

namespace velmora_desktop::hotkey {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t valid_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (lead == 0xE0 && b(1) < 0xA0) return 0;
    if (lead == 0xED && b(1) > 0x9F) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;
    if (lead == 0xF4 && b(1) > 0x8F) return 0;
    return length;
}

}  // namespace

std::optional<std::int32_t> parse_fn_usage(std::string_view output) {
    while (!output.empty() && is_space(output.front())) output.remove_prefix(1);
    while (!output.empty() && is_space(output.back())) output.remove_suffix(1);
    if (!output.empty() && output.front() == '+') {
        output.remove_prefix(1);
        if (output.empty() || output.front() < '0' || output.front() > '9') return std::nullopt;
    }
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(output.data(), output.data() + output.size(), value);
    if (output.empty() || error != std::errc() || end != output.data() + output.size()) return std::nullopt;
    return value;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t n = valid_sequence(bytes);
        if (n > 0) {
            text.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            continue;
        }
        text.append("\xEF\xBF\xBD");
        bytes.remove_prefix(1);
    }
    return text;
}

}  // namespace velmora_desktop::hotkey
