/*
 * Decodes the JSON text of one data line into a StreamEvent. decode_event reads the known keys
 * through text_key and unsigned_key, which return nothing for an absent or null key and throw
 * KeyError for a wrong kind. It catches that itself, so the caller gets either a complete event or
 * an error text.
 */
#include "transcribe/stream_event.h"

#include <nlohmann/json.hpp>

namespace velmora_desktop::transcribe {
namespace {

using nlohmann::json;

struct KeyError {
    std::string text;
};

std::optional<std::string> text_key(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw KeyError{std::string("invalid type for \"") + key + "\": expected a string"};
    return it->get<std::string>();
}

std::optional<std::uint64_t> unsigned_key(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // Negative, fractional and out-of-range numbers parse as other number kinds.
    if (!it->is_number_unsigned())
        throw KeyError{std::string("invalid type for \"") + key + "\": expected an unsigned 64-bit integer"};
    // Only numbers written as plain non-negative integers get here: 12 passes, 12.0 is stored as a
    // float and was refused above.
    return it->get<std::uint64_t>();
}

}  // namespace

Decoded decode_event(std::string_view text) {
    // With false as the third argument a syntax error gives a discarded value instead of an
    // exception, which the KeyError handler below would not catch.
    json object = json::parse(text, nullptr, false);
    if (object.is_discarded()) return {std::nullopt, "invalid JSON"};
    if (!object.is_object()) return {std::nullopt, "expected a JSON object"};
    try {
        StreamEvent event;
        auto type = text_key(object, "type");
        // Absent or null fails here; an empty string passes as a type.
        if (!type) return {std::nullopt, "missing field \"type\""};
        event.type = std::move(*type);
        event.raw_transcript = text_key(object, "rawTranscript");
        event.language = text_key(object, "language");
        event.token = text_key(object, "token");
        event.polished_text = text_key(object, "polishedText");
        event.id = text_key(object, "id");
        event.processing_ms = unsigned_key(object, "processingMs");
        event.message = text_key(object, "message");
        return {std::move(event), {}};
    } catch (const KeyError& e) {
        return {std::nullopt, e.text};
    }
}

}  // namespace velmora_desktop::transcribe
