#pragma once
// Server-sent event framing for the transcription stream, as plain functions over a buffer.
// Events end at LF LF (CR LF CR LF does not end one); within an event a CR right before an LF is
// dropped; only lines starting with "data: " carry a payload, one JSON object per line.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_desktop::transcribe {

struct SseBuffer {
    std::string text;         // decoded text not yet split into events
    std::string partial;      // bytes of a UTF-8 sequence cut off at the end of the last chunk
    std::size_t scanned = 0;  // text before this offset holds no LF LF
};

// Appends one received chunk as text. Invalid UTF-8 becomes U+FFFD; a character split between
// two chunks is put back together.
void append_chunk(SseBuffer& buffer, std::string_view bytes);

// Removes every complete event from the buffer and returns the payloads of their "data: "
// lines, in order. An unfinished event stays in the buffer.
std::vector<std::string> take_data_lines(SseBuffer& buffer);

}  // namespace velmora_desktop::transcribe
