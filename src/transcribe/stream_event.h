#pragma once
// One event of the transcription stream, decoded from the JSON object of one "data: " line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop::transcribe {

struct StreamEvent {
    std::string type;  // "stt_done", "token", "done", "error"; other kinds are ignored
    std::optional<std::string> raw_transcript;
    std::optional<std::string> language;
    std::optional<std::string> token;
    std::optional<std::string> polished_text;
    std::optional<std::string> id;
    std::optional<std::uint64_t> processing_ms;
    std::optional<std::string> message;
};

struct Decoded {
    std::optional<StreamEvent> event;  // empty on failure
    std::string error;                 // the decoder's reason
};

// Parses one JSON object. Unknown keys are ignored and null counts as absent; a missing "type"
// or a listed key of the wrong kind makes the whole line invalid. Pure.
Decoded decode_event(std::string_view json);

}  // namespace velmora_desktop::transcribe
