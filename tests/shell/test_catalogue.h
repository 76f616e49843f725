/*
 * Each command here works in two steps: the outer function reads what it needs from the JSON
 * arguments and returns a job, and the job makes the Outcome when it is run. The argument values
 * are captured by value, so a job holds no reference to the JSON it came from.
 */
#pragma once
// Commands for exercising the bridge itself; the application's own catalogue is tested elsewhere.
#include <numeric>
#include <vector>

#include "app/commands.h"
#include "base/command_dispatcher.h"

namespace velmora_desktop::testing {

// The bridge's test commands, with `services` (the shell's) beside them.
inline Catalogue bridge_test_catalogue(const std::vector<CommandSpec>& services = {}) {
    using Job = std::function<Outcome()>;
    std::vector<CommandSpec> specs({
        {"echo", Kind::Sync,
         [](CallContext&, const Json& a) -> Job {
             // An explicit null counts as missing, so {"value": null} raises ArgError just as {}
             // does, while false, 0 and "" are echoed back.
             if (!a.contains("value") || a["value"].is_null()) throw ArgError{"value", "missing required key"};
             return [v = a["value"]] { return Outcome::of(v); };
         }},
        {"echo_async", Kind::Async,
         [](CallContext&, const Json& a) -> Job {
             return [v = args::string(a, "value")] { return Outcome::of(v); };
         }},
        {"fail", Kind::Sync,
         [](CallContext&, const Json&) -> Job { return [] { return Outcome::fail("Already recording"); }; }},
        {"fail_async", Kind::Async,
         [](CallContext&, const Json&) -> Job { return [] { return Outcome::fail("Not authenticated"); }; }},
        {"make_bytes", Kind::Sync,
         [](CallContext&, const Json& a) -> Job {
             return [n = args::integer(a, "size")] {
                 // The size must not be negative: the cast would turn -1 into the largest
                 // std::size_t.
                 Bytes b(static_cast<std::size_t>(n));
                 // The pattern repeats every 256 bytes: index 255 holds 255 and index 256 holds 0
                 // again.
                 for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 256);
                 return Outcome::of(wire::bytes(std::move(b)));
             };
         }},
        // A reply that points at bytes the store no longer holds.
        {"gone_bytes", Kind::Sync,
         [](CallContext&, const Json&) -> Job {
             return [] { return Outcome::of(Json{{"$velmoraBytes", 999999999}, {"length", 70000}}); };
         }},
        {"sum_bytes", Kind::Async,
         [](CallContext&, const Json& a) -> Job {
             return [b = args::bytes(a, "data")] {
                 // The 0L start value makes the sum a long; the bytes 0 to 255 give 32640.
                 return Outcome::of(std::accumulate(b.begin(), b.end(), 0L));
             };
         }},
        {"noop", Kind::Sync, [](CallContext&, const Json&) -> Job { return [] { return Outcome::none(); }; }},
        {"get_platform", Kind::Sync,
         [](CallContext&, const Json&) -> Job { return [] { return commands::get_platform(); }; }},
    });
    // With the default empty list only the test commands remain.
    specs.insert(specs.end(), services.begin(), services.end());
    return make_catalogue(specs);
}

}  // namespace velmora_desktop::testing
