// libFuzzer target: what a page's call goes through before a command runs. The argument text is
// parsed (nesting cap, byte arrays, byte tokens against a store), read by every argument reader
// the commands use, the reply written back, and string arguments checked as a service address
// and as a token. Besides memory errors (ASan/UBSan) it checks that a parsed value written out
// parses back to the same value, that nothing deeper than the cap is ever accepted, and that
// every call is answered exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "base/command_dispatcher.h"
#include "base/service_address.h"
#include "base/wire.h"

namespace {

using namespace velmora_desktop;
using Job = std::function<Outcome()>;

std::size_t depth_of(const Json& v) {
    // Iterative, like the writer: the value may be as deep as the cap.
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> todo{{&v, 0}};
    while (!todo.empty()) {
        auto [value, depth] = todo.back();
        todo.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& item : *value) todo.push_back({&item, depth + 1});
    }
    return deepest;
}

// One command per argument reader, each answering with what it read; "all" reads every key.
const Catalogue& fuzz_catalogue() {
    static const Catalogue c = make_catalogue({
        {"string", Kind::Sync, [](CallContext&, const Json& a) -> Job {
             auto text = args::string(a, "url");
             return [text] {
                 if (auto refusal = api_url_refusal(text, false)) return Outcome::fail(*refusal);
                 return Outcome::of(text);
             };
         }},
        {"opt_string", Kind::Sync, [](CallContext&, const Json& a) -> Job {
             auto token = args::opt_string(a, "token");
             return [token] {
                 if (token && has_control_characters(*token)) return Outcome::fail("control characters");
                 return token ? Outcome::of(*token) : Outcome::none();
             };
         }},
        {"boolean", Kind::Sync, [](CallContext&, const Json& a) -> Job {
             return [v = args::boolean(a, "enabled")] { return Outcome::of(v); };
         }},
        {"integer", Kind::Sync, [](CallContext&, const Json& a) -> Job {
             return [v = args::integer(a, "value")] { return Outcome::of(v); };
         }},
        {"number", Kind::Sync, [](CallContext&, const Json& a) -> Job {
             return [w = args::number(a, "width"), h = args::number(a, "height")] { return Outcome::of(w + h); };
         }},
        {"bytes", Kind::Sync, [](CallContext&, const Json& a) -> Job {
             return [b = args::bytes(a, "audioData")] { return Outcome::of(wire::bytes(b)); };
         }},
        {"echo", Kind::Sync, [](CallContext&, const Json& a) -> Job {
             return [a] { return Outcome::of(a); };
         }},
    });
    return c;
}

const char* const kCommands[] = {"string", "opt_string", "boolean", "integer", "number", "bytes", "echo"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Bytes the page could pass back by token: ids 1 and 2 exist, others do not; id 2 is large
    // enough for the reply to carry it out of band again.
    static wire::ByteStore* store = [] {
        auto* s = new wire::ByteStore;
        s->put("main", Bytes{1, 2, 3});
        s->put("main", Bytes(70000, 9));
        return s;
    }();

    wire::ParseResult parsed = wire::parse(text, store);
    if (parsed.value.has_value() == !parsed.error.empty()) std::abort();
    if (parsed.value) {
        if (depth_of(*parsed.value) > wire::kMaxDepth) std::abort();
        // Written out (inline or out of band) it reads back as the same value.
        const std::string inline_text = wire::dump(*parsed.value);
        wire::ParseResult again = wire::parse(inline_text);
        if (!again.value || *again.value != *parsed.value) std::abort();
    }

    static const AppHandle app;
    static AppState state("http://127.0.0.1:9/api/v1");
    CallContext ctx{app, state, "fuzz", store};  // large replies go to the store for "fuzz"
    int answers = 0;
    const char* command = kCommands[data[0] % std::size(kCommands)];
    const bool handled = dispatch(fuzz_catalogue(), ctx, command, text, [&](bool ok, std::string json) {
        ++answers;
        wire::ParseResult reply = wire::parse(json);
        if (!reply.value || (!ok && !reply.value->is_string())) std::abort();
    });
    if (!handled || answers != 1) std::abort();
    store->release_owner("fuzz");
    return 0;
}
