#include "transcribe/transcription.h"

#include "base/log.h"
#include "base/runtime.h"
#include "base/service_address.h"
#include "platform/process.h"
#include "transcribe/form.h"

namespace velmora_desktop::transcribe {
namespace {

struct Sent {
    http::Response response;
    std::optional<std::string> error;
};

// Copies the address and the token (each under its own lock, neither held afterwards), sends
// the form and turns a non-2xx answer into "API error (...)".
Sent send(ServiceState& state, const char* command, const char* path, const Bytes& audio,
          const std::optional<std::string>& language, const std::optional<std::string>& enhancement_level,
          const http::Limits& limits) {
    const std::string base = state.api_url.get();
    const std::optional<std::string> token = state.auth_token.get();
    if (!token) return {{}, "Not authenticated"};
    // The commands refuse such tokens; this is the last door before a request header.
    if (has_control_characters(*token)) return {{}, "token refused: it contains control characters"};
    log::transcribe().info("{}: sending {} bytes to {}{}", command, audio.size(), base, path);

    http::PostRequest request{base + path, *token, build_form(audio, language, enhancement_level)};
    http::Response response = http::post_form(request, limits);
    if (!response.error.empty()) return {{}, response.error};
    if (response.status < 200 || response.status > 299) {
        http::Text body = http::read_to_end(*response.body);
        return {{}, "API error (" + http::status_text(response.status) + "): " + (body.ok ? body.text : "")};
    }
    return {std::move(response), std::nullopt};
}

}  // namespace

Outcome open_stream(const AppHandle& app, ServiceState& state, const Bytes& audio,
                    const std::optional<std::string>& language,
                    const std::optional<std::string>& enhancement_level, bool type_direct,
                    const Options& options) {
    Sent sent = send(state, "transcribe_stream", "/transcribe/stream", audio, language, enhancement_level,
                     options.limits);
    if (sent.error) return Outcome::fail(*sent.error);
    start_stream_tasks(app, state, std::make_shared<http::BodyPtr>(std::move(sent.response.body)),
                       type_direct, options);
    return Outcome::none();
}

void start_stream_tasks(const AppHandle& app, ServiceState& state, std::shared_ptr<http::BodyPtr> body,
                        bool type_direct, const Options& options) {
    auto [sender, receiver] = make_channel<StreamEvent>(kChannelCapacity);
    // The tasks own their halves; std::function wants copyable captures, hence the shared_ptrs.
    auto tx = std::make_shared<Sender<StreamEvent>>(std::move(sender));
    auto rx = std::make_shared<Receiver<StreamEvent>>(std::move(receiver));
    const auto inactivity = options.limits.inactivity;
    runtime::spawn([body, tx, inactivity] { run_reader(**body, std::move(*tx), inactivity); });

    const std::uint64_t own = state.generation->fetch_add(1) + 1;
    const FocusGuard guard{options.focus_at_release, options.focused};
    runtime::spawn([app, rx, generation = state.generation, own, type_direct, type = options.type_token, guard] {
        run_dispatcher(app, std::move(*rx), generation, own, type_direct, type, guard);
        // The dictation is over (its text typed, its threads ending): what it allocated and freed
        // would otherwise stay with the allocator and add up over a day of dictation.
        platform::return_free_memory();
    });
}

Outcome transcribe_audio(ServiceState& state, const Bytes& audio, const std::optional<std::string>& language,
                         const std::optional<std::string>& enhancement_level, const http::Limits& limits) {
    Sent sent = send(state, "transcribe", "/transcribe", audio, language, enhancement_level, limits);
    if (sent.error) return Outcome::fail(*sent.error);
    http::Text body = http::read_to_end(*sent.response.body);
    if (!body.ok) return Outcome::fail(body.error);
    // The service's answer goes back to the page as it came; the bridge's parser refuses nesting
    // that could not safely be walked again.
    wire::ParseResult parsed = wire::parse(body.text);
    if (!parsed.value) return Outcome::fail("error decoding response body: " + parsed.error);
    return Outcome::of(std::move(*parsed.value));
}

}  // namespace velmora_desktop::transcribe
