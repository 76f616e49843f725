#pragma once
// A service of the shell as an ordinary command: "plugin:<service>|<op>", needing a permission
// of the windows' list. The service files return tables of these for the catalogue.
#include <functional>
#include <string>
#include <utility>

#include "base/command_dispatcher.h"

namespace velmora_desktop::shell {

// (calling window, arguments) -> answer. Runs on the main thread.
using ServiceOp = std::function<Outcome(const std::string& window, const Json& args)>;

inline CommandSpec service_command(const std::string& service, const std::string& op, std::string permission,
                                   ServiceOp run) {
    return {"plugin:" + service + "|" + op, Kind::Sync,
            [run = std::move(run)](CallContext& ctx, const Json& args) -> std::function<Outcome()> {
                // A sync job runs within the dispatch, while the call's context and arguments exist.
                return [run, &ctx, &args] { return run(ctx.window, args); };
            },
            nullptr, std::move(permission)};
}

}  // namespace velmora_desktop::shell
