#pragma once
// The program's command line. Without one of its options the program starts as usual and every
// argument goes on to the window shell (deep-link URLs, Qt's own options).
#include <string>
#include <vector>

namespace velmora_desktop::doctor {

enum class Mode { Start, Doctor, Version, Help, Usage };

struct Options {
    Mode mode = Mode::Start;
    std::string shortcut;  // combination the self-check grabs
    bool shortcut_given = false;
    std::string service;   // origin the self-check asks
    std::string error;     // with Mode::Usage: what is wrong with the command line
};

// `args` without the program name; defaults fill in what is not given.
Options parse_options(const std::vector<std::string>& args, const std::string& default_shortcut,
                      const std::string& default_service);

std::string help_text(const std::string& default_shortcut, const std::string& default_service);

}  // namespace velmora_desktop::doctor
