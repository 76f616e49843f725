/*
 * Routes a named call with JSON arguments to its catalogue entry and answers through the reply
 * callback. A call passes the permission check, the size limit, parsing and the entry's bind step
 * in that order, and the first failure is answered at once. Bind uses the typed argument readers,
 * which throw ArgError, and returns a job that no longer needs the parsed JSON handed to it by
 * dispatch. The job then runs in place, on a queue or on the runtime, and its outcome becomes the
 * reply.
 */
#include "base/command_dispatcher.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/log.h"
#include "base/runtime.h"

namespace velmora_desktop {
namespace args {
namespace {

// A key holding null counts as absent, so required readers report it as missing and opt_string
// returns nullopt. The pointer refers into `a` and is valid only while `a` lives unchanged.
const Json* find(const Json& a, const char* key) {
    auto it = a.find(key);
    if (it == a.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& require(const Json& a, const char* key) {
    const Json* v = find(a, key);
    if (!v) throw ArgError{key, "missing required key"};
    return *v;
}

[[noreturn]] void wrong_type(const char* key, const char* expected) {
    throw ArgError{key, std::string("expected ") + expected};
}

}  // namespace

std::string string(const Json& a, const char* key) {
    const Json& v = require(a, key);
    if (!v.is_string()) wrong_type(key, "a string");
    return v.get<std::string>();
}

std::optional<std::string> opt_string(const Json& a, const char* key) {
    const Json* v = find(a, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrong_type(key, "a string or null");
    return v->get<std::string>();
}

bool boolean(const Json& a, const char* key) {
    const Json& v = require(a, key);
    if (!v.is_boolean()) wrong_type(key, "a boolean");
    return v.get<bool>();
}

int integer(const Json& a, const char* key) {
    const Json& v = require(a, key);
    // The unsigned case is tested first because unsigned values also count as integers. 3000000000
    // enters here, exceeds the int limit and falls through to wrong_type; 5.0 is a floating-point
    // value and is refused too.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return static_cast<int>(n);
    }
    wrong_type(key, "a 32-bit integer");
}

double number(const Json& a, const char* key) {
    const Json& v = require(a, key);
    if (!v.is_number()) wrong_type(key, "a number");
    return v.get<double>();
}

Bytes bytes(const Json& a, const char* key) {
    const Json& v = require(a, key);
    if (v.is_binary()) return v.get_binary();
    // An empty array holds no bytes and is accepted as such; an array with elements that is still
    // a plain array here is refused.
    if (v.is_array() && v.empty()) return {};
    wrong_type(key, "an array of integers 0-255");
}

}  // namespace args

Catalogue make_catalogue(const std::vector<CommandSpec>& specs) {
    Catalogue c;
    // emplace leaves an existing entry in place and reports false, so a duplicate name stops the
    // build instead of silently replacing a command.
    for (const auto& s : specs)
        if (!c.emplace(s.name, s).second)
            throw std::invalid_argument("command " + s.name + " is registered twice");
    return c;
}

namespace {

std::string permission_refusal(const std::string& name, std::string permission) {
    std::replace(permission.begin(), permission.end(), '_', '-');
    return name + " not allowed. Permissions associated with this command: " + permission;
}

bool holds(const CallContext& ctx, const std::string& permission) {
    return ctx.permissions &&
           std::find(ctx.permissions->begin(), ctx.permissions->end(), permission) != ctx.permissions->end();
}

}  // namespace

// "plugin:shell|open" yields the permission "shell:allow-open" in a refusal; a name without the
// prefix or without a bar is reported as not found.
std::string unknown_command_error(std::string_view name) {
    const std::string text(name);
    constexpr std::string_view kService = "plugin:";
    const auto bar = text.find('|');
    if (text.rfind(kService, 0) != 0 || bar == std::string::npos) return "command " + text + " not found";
    // The permission such an operation would need: "<service>:allow-<op>".
    return permission_refusal(
        text, text.substr(kService.size(), bar - kService.size()) + ":allow-" + text.substr(bar + 1));
}

// False means only that the name is not in the catalogue, and `reply` has then not been called, so
// the caller must answer. True covers rejected calls as well, and the reply may come after the
// return.
bool dispatch(const Catalogue& commands, CallContext ctx, std::string_view name,
              std::string_view args_json, Reply reply) {
    auto it = commands.find(std::string(name));
    if (it == commands.end()) return false;
    const CommandSpec& entry = it->second;
    auto reject = [&](const std::string& text) { reply(false, wire::quote(text)); };

    // Checked before the arguments are looked at, so a caller without the permission learns
    // nothing about their validity.
    if (!entry.permission.empty() && !holds(ctx, entry.permission)) {
        reject(permission_refusal(entry.name, entry.permission));
        return true;
    }

    if (args_json.size() > kMaxArgsBytes) {
        reject("invalid args for command `" + entry.name + "`: arguments too large");
        return true;
    }
    Json parsed = Json::object();
    if (!args_json.empty()) {
        auto result = wire::parse(args_json, ctx.bytes);
        if (!result.value) {
            reject("invalid args for command `" + entry.name + "`: " + result.error);
            return true;
        }
        parsed = std::move(*result.value);
        // Empty text and a literal null both end up as an empty object, so commands without
        // arguments accept either.
        if (parsed.is_null()) parsed = Json::object();
        if (!parsed.is_object()) {
            reject("invalid args for command `" + entry.name + "`: expected an object");
            return true;
        }
    }

    std::function<Outcome()> job;
    try {
        // Bind runs on the calling thread for every kind of command, so bad arguments are answered
        // before anything is queued. Only ArgError is turned into a reply here; other exceptions
        // leave dispatch.
        job = entry.bind(ctx, parsed);
    } catch (const ArgError& e) {
        reject("invalid args `" + e.key + "` for command `" + entry.name + "`: " + e.reason);
        return true;
    }

    // Everything the job needs later is captured by value, since dispatch may have returned, and
    // its locals be gone, before a queued or spawned job runs.
    auto run_and_reply = [job = std::move(job), reply, cmd = entry.name, bytes = ctx.bytes,
                          window = ctx.window]() {
        Outcome out;
        try {
            out = job();
        } catch (const std::exception& e) {
            // An exception must become a failed outcome here, otherwise the caller would get no
            // reply.
            log::core().error("command {} failed: {}", cmd, e.what());
            out = Outcome::fail(e.what());
        }
        if (out.ok)
            reply(true, wire::dump(out.value, bytes, window));
        else
            reply(false, wire::quote(out.error));
    };
    // A Serial command without a queue falls to the last branch and is spawned like the rest, with
    // no ordering between its calls.
    if (entry.kind == Kind::Sync)
        run_and_reply();
    else if (entry.kind == Kind::Serial && entry.queue)
        entry.queue->post(std::move(run_and_reply));
    else
        runtime::spawn(std::move(run_and_reply));
    return true;
}

}  // namespace velmora_desktop
