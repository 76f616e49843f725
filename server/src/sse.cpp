#include "sse.h"

namespace velmora_server {

std::string sse_frame(const nlohmann::json& event) {
    // dump() escapes control characters, so the JSON never contains a raw LF that would split it.
    return "data: " + event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

nlohmann::json stt_done_event(const std::string& raw_transcript, const std::string& language) {
    return {{"type", "stt_done"}, {"rawTranscript", raw_transcript}, {"language", language}};
}

nlohmann::json token_event(const std::string& token) { return {{"type", "token"}, {"token", token}}; }

nlohmann::json done_event(const std::string& id, const std::string& polished_text,
                          std::uint64_t processing_ms) {
    return {{"type", "done"}, {"id", id}, {"polishedText", polished_text}, {"processingMs", processing_ms}};
}

nlohmann::json error_event(const std::string& message) { return {{"type", "error"}, {"message", message}}; }

}  // namespace velmora_server
