#pragma once
// Command-line tools of the system (the preference tool `defaults`, the URL opener `open`),
// started with an argument vector, never through a shell, and found on the search path.
#include <optional>
#include <string>
#include <vector>

namespace velmora_desktop::platform {

// The tools, and what the keyboard settings are called there.
inline constexpr const char* kPreferenceTool = "defaults";
inline constexpr const char* kUrlOpener = "open";
inline constexpr const char* kFnUsageDomain = "com.apple.HIToolbox";  // preference domain of the Fn key
inline constexpr const char* kFnUsageKey = "AppleFnUsageType";
inline constexpr const char* kKeyboardSettingsUrl =
    "x-apple.systempreferences:com.apple.Keyboard-Settings.extension";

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
