/*
 * Reads a tool's text output as one whole signed number, giving none when anything but surrounding
 * white space is left over.
 */
#include "hotkey/fn_usage.h"

#include <charconv>

namespace velmora_desktop::hotkey {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::int32_t> parse_fn_usage(std::string_view output) {
    while (!output.empty() && is_space(output.front())) output.remove_prefix(1);
    while (!output.empty() && is_space(output.back())) output.remove_suffix(1);
    // from_chars takes a leading "-" but no "+", so the plus is removed here. The digit test then
    // keeps "+-5" from passing as -5.
    if (!output.empty() && output.front() == '+') {
        output.remove_prefix(1);
        if (output.empty() || output.front() < '0' || output.front() > '9') return std::nullopt;
    }
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(output.data(), output.data() + output.size(), value);
    // The end test refuses trailing text such as "2 x"; the error covers values beyond 32 bits.
    if (output.empty() || error != std::errc() || end != output.data() + output.size()) return std::nullopt;
    return value;
}

}  // namespace velmora_desktop::hotkey
