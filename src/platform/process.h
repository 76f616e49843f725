#pragma once
// Programs and processes.
#include <optional>
#include <string>
#include <vector>

namespace velmora_desktop::platform {

// The build's target system: "macos" on macOS, "linux" on Linux.
const char* os_name();

// Absolute path of the running program.
std::optional<std::string> current_exe();

// Starts a program with an argument vector (no shell), inheriting the standard streams and
// adding `env` ("NAME=value") to this process's environment. Does not wait. Returns the error.
std::optional<std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {});

}  // namespace velmora_desktop::platform
