/*
 * Starts no program: the arguments are ignored and both calls give the shared text, run_tool in
 * the error field of its result.
 */
#include "platform/settings_tools.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform {

ToolRun run_tool(const std::string&, const std::vector<std::string>&) {
    ToolRun run;
    run.error = null::kUnavailable;
    return run;
}

std::optional<std::string> start_tool(const std::string&, const std::vector<std::string>&) { return null::kUnavailable; }

}  // namespace velmora_desktop::platform
