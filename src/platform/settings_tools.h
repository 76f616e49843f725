#pragma once
// Command-line tools of the system (the preference tool `defaults`, the URL opener `open`),
// started with an argument vector, never through a shell, and found on the search path.
#include <optional>
#include <string>
#include <vector>

namespace velmora_desktop::platform {

struct ToolRun {
    bool started = false;
    std::string error;  // when not started: the system's text for the failure
    int status = -1;    // exit status; -1 when the tool was ended by a signal
    std::string out;    // standard output, raw bytes
    std::string err;    // standard error, raw bytes
};

// Runs the tool with `args`, waits for it and collects both output streams. Blocks the caller.
ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args);

// Starts the tool with `args` without waiting for it; returns the system's text when it cannot be
// started. The finished child is collected in the background.
std::optional<std::string> start_tool(const std::string& tool, const std::vector<std::string>& args);

}  // namespace velmora_desktop::platform
