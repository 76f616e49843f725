#pragma once
// JSON on the bridge. Byte arrays travel as JSON arrays of integers 0-255; in both directions they
// take a fast path that never builds one JSON value per byte: parsed arrays whose every element is
// a byte become nlohmann binary values, and binary values are written back as integer arrays.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_desktop {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace wire {

struct ParseResult {
    std::optional<Json> value;  // empty on failure
    std::string error;
};

// Parses JSON text; non-empty arrays of integers 0-255 become binary values.
ParseResult parse(std::string_view text);

// Serialises a value; binary values are written as arrays of integers.
std::string dump(const Json& value);

// A JSON string literal for text (used for error rejections).
std::string quote(std::string_view text);

inline Json bytes(Bytes data) { return Json::binary(std::move(data)); }

}  // namespace wire
}  // namespace velmora_desktop
