#pragma once
// Reading the system's Fn-key preference ("AppleFnUsageType" of "com.apple.HIToolbox") from the
// output of the preference tool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop::hotkey {

// The tool's output trimmed at both ends and read as a signed 32-bit decimal ("+" or "-" and
// digits only); none for anything else.
std::optional<std::int32_t> parse_fn_usage(std::string_view output);

}  // namespace velmora_desktop::hotkey
