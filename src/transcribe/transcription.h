#pragma once
// Sending a recording to the transcription service: streamed (events and typing follow) or
// in one piece (the JSON answer). The commands call these with the default options.
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/command_dispatcher.h"
#include "transcribe/http.h"
#include "transcribe/service_state.h"
#include "transcribe/stream.h"

namespace velmora_desktop::transcribe {

struct Options {
    http::Limits limits;    // 10 s connect, 60 s total, 30 s between chunks
    TypeToken type_token;   // how streamed tokens reach the focused application
    FocusProbe focused;     // the window focused now, for the focus guard; none: no check
    // The window focused at the key release: tokens are typed only while it keeps the focus.
    std::optional<std::uint64_t> focus_at_release;
};

// Posts to "<api_url>/transcribe/stream"; once the service accepts, starts the reader and the
// dispatcher, bumps the generation and returns null. Failures before that are the error text.
// Thread: a runtime task (waits for the response headers).
Outcome open_stream(const AppHandle& app, ServiceState& state, const Bytes& audio,
                    const std::optional<std::string>& language,
                    const std::optional<std::string>& enhancement_level, bool type_direct,
                    const Options& options);

// Starts the reader on an accepted response's body and the dispatcher, and bumps the generation.
void start_stream_tasks(const AppHandle& app, ServiceState& state, std::shared_ptr<http::BodyPtr> body,
                        bool type_direct, const Options& options);

// Posts the same request to "<api_url>/transcribe" and returns the JSON body. No events, no
// typing, the generation untouched. Thread: a runtime task.
Outcome transcribe_audio(ServiceState& state, const Bytes& audio, const std::optional<std::string>& language,
                         const std::optional<std::string>& enhancement_level, const http::Limits& limits);

}  // namespace velmora_desktop::transcribe
