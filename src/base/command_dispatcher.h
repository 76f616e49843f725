#pragma once
// The command dispatcher: exact, case-sensitive names; arguments taken by camel-case key with the
// wire types; sync commands on the calling (main) thread, async ones on the runtime.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/app_handle.h"
#include "base/runtime.h"
#include "base/wire.h"

namespace velmora_desktop {

// The program's whole record, known only to the composition (app_state.h there): the catalogue
// hands each command its feature's slice of it.
struct AppState;

// A command's answer: a JSON value (null for "none") or an error text.
struct Outcome {
    bool ok = true;
    Json value;
    std::string error;

    static Outcome none() { return {}; }
    static Outcome of(Json v) { return {true, std::move(v), {}}; }
    static Outcome fail(std::string e) { return {false, nullptr, std::move(e)}; }
};

struct CallContext {
    const AppHandle& app;
    AppState& state;
    std::string window;  // label of the calling window
    // Where large byte arrays of this bridge live out of band (see wire.h); none = always inline.
    wire::ByteStore* bytes = nullptr;
    // The permissions the calling page holds; none = only commands that need no permission.
    const std::vector<std::string>* permissions = nullptr;
};

// Thrown by the argument readers below; the dispatcher turns it into the rejection text.
struct ArgError {
    std::string key;
    std::string reason;
};

namespace args {
std::string string(const Json& a, const char* key);
std::optional<std::string> opt_string(const Json& a, const char* key);
bool boolean(const Json& a, const char* key);
int integer(const Json& a, const char* key);  // 32-bit signed
double number(const Json& a, const char* key);
Bytes bytes(const Json& a, const char* key);
}  // namespace args

// Sync: runs on the calling (main) thread. Async: on a runtime task of its own. Serial: on the
// command's own queue, one job after the other in call order (the page still gets a promise).
enum class Kind { Sync, Async, Serial };

struct CommandSpec {
    std::string name;
    Kind kind;
    // Reads its arguments (throwing ArgError) and runs; for async and serial commands `bind` runs
    // on the calling thread and the returned job elsewhere, so bad arguments reject at once.
    std::function<std::function<Outcome()>(CallContext& ctx, const Json& args)> bind;
    runtime::SerialQueue* queue = nullptr;  // for Kind::Serial
    // A permission the calling page must hold (the shell's services); empty: every page may call it.
    std::string permission = {};
};

using Catalogue = std::unordered_map<std::string, CommandSpec>;

// The registry of commands by name. Two entries with one name are a mistake of the program, not a
// choice: it throws std::invalid_argument naming the command, so the program refuses to start.
Catalogue make_catalogue(const std::vector<CommandSpec>& specs);

// Reply delivery: ok + JSON text of the value, or !ok + JSON string of the error text.
// May be called from any thread (async commands answer from their task).
using Reply = std::function<void(bool ok, std::string json)>;

// Largest argument text accepted from a page.
inline constexpr std::size_t kMaxArgsBytes = 128u * 1024u * 1024u;

// Returns false when no command has this name (the shell answers with `unknown_command_error`).
// A command that needs a permission the caller lacks is refused before its arguments are read.
bool dispatch(const Catalogue& commands, CallContext ctx, std::string_view name,
              std::string_view args_json, Reply reply);

// The error text for a name no command has. A service name ("plugin:<service>|<op>") is answered
// as a permission the page lacks, the same as a service it may not use.
std::string unknown_command_error(std::string_view name);

}  // namespace velmora_desktop
