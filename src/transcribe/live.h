#pragma once
// Live upload: a recording's FLAC goes to the service while the user speaks, over one request
// per dictation (POST <api_url>/transcribe/live, chunked), so that at the key's release only the
// last words are left to recognise. The page sees none of it: start_recording opens the request
// and feeds it the encoder's bytes, and transcribe_stream, given the recording that was streamed,
// ends the body and reads the answer as it would an upload's. Whenever the live request cannot
// be used — refused, broken at any point, other bytes, another level or language — the whole
// recording is uploaded as before, and only one of the two ever reaches the reader, so the text
// arrives once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/command_dispatcher.h"
#include "transcribe/service_state.h"
#include "transcribe/transcription.h"

namespace velmora_desktop::transcribe {

// Receives the FLAC bytes of the recording as the encoder makes them (any one thread).
using LiveFeed = std::function<void(const std::uint8_t* data, std::size_t size)>;

// Opens the live request of a recording about to start and returns what feeds it; an empty
// function when no live request is made (no session, or the service lacks the route). Drops the
// live request of an earlier recording still open. Never waits for the network; any thread.
LiveFeed start_live(ServiceState& state, const http::Limits& limits = {});

// Drops the current recording's live request (its stop failed, or nothing will be transcribed).
void cancel_live(ServiceState& state);

// transcribe_stream's first try. With the live request of this recording intact, the same bytes,
// level and language: ends its body and, once the service accepts, starts the reader and the
// dispatcher and returns Outcome::none. Otherwise returns nothing (the live request dropped): the
// caller uploads the whole recording. Thread: a runtime task.
std::optional<Outcome> finish_live(const AppHandle& app, ServiceState& state, const Bytes& audio,
                                   const std::optional<std::string>& language,
                                   const std::optional<std::string>& enhancement_level, bool type_direct,
                                   const Options& options);

// Whether `recorded` (the finished file) is the stream `streamed` sent while recording: the same
// bytes but for what the encoder writes back into STREAMINFO at the end (bytes 12 to 41).
bool same_recording(const Bytes& streamed, const Bytes& recorded);

}  // namespace velmora_desktop::transcribe
