#pragma once
// The command-line side of the program: --doctor, --version and --help.
#include <optional>
#include <string>
#include <vector>

#include "doctor/check.h"
#include "doctor/options.h"

namespace velmora_desktop::doctor {

inline constexpr const char* kDefaultShortcut = "CommandOrControl+Shift+Space";

// Every check, run side by side; the findings in a fixed order.
std::vector<Check> run_checks(const Options& options);

// Handles the options that end the program before it starts (printing to standard output) and
// returns the exit status; nothing when the program should start as usual. Call first in main.
std::optional<int> run_command_line(int argc, char** argv);

}  // namespace velmora_desktop::doctor
