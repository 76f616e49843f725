#pragma once
// Server-sent event framing of the transcription stream: each event is one "data: <json>" line
// followed by an empty line, LF only.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora_server {

std::string sse_frame(const nlohmann::json& event);

nlohmann::json stt_done_event(const std::string& raw_transcript, const std::string& language);
nlohmann::json token_event(const std::string& token);
nlohmann::json done_event(const std::string& id, const std::string& polished_text,
                          std::uint64_t processing_ms);
nlohmann::json error_event(const std::string& message);

}  // namespace velmora_server
