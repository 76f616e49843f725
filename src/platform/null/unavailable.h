#pragma once
// The one answer of the null platform.
namespace velmora_desktop::platform::null {

inline constexpr const char* kUnavailable = "not available on this system";

}  // namespace velmora_desktop::platform::null
