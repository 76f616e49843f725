#pragma once
// JSON on the bridge. Byte arrays travel as JSON arrays of integers 0-255; in both directions they
// take a fast path that never builds one JSON value per byte: parsed arrays whose every element is
// a byte become nlohmann binary values, and binary values are written back as integer arrays.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora_desktop {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace wire {

// Large byte arrays cross the bridge out of band: a reply carries the object
// {"$velmoraBytes": id, "length": n} in the array's place, and the bytes wait in a store from which
// the page fetches them in binary. When the page passes the same, unchanged array back, it sends
// {"$velmoraBytes": id} and the bytes are taken from the store instead of being re-encoded.
inline constexpr const char* kBytesToken = "$velmoraBytes";
// From this size on: a short recording is already several KiB, and passing a token costs the same
// whatever the size, while a byte array in the text costs ~4 characters a byte each way.
inline constexpr std::size_t kOutOfBandBytes = 4 * 1024;

// Thread-safe; entries belong to a window and live until released.
class ByteStore {
public:
    std::int64_t put(const std::string& owner, Bytes data);
    std::shared_ptr<const Bytes> get(std::int64_t id) const;
    void release(std::int64_t id);
    void release_owner(const std::string& owner);
    std::size_t size() const;

private:
    struct Entry {
        std::string owner;
        std::shared_ptr<const Bytes> data;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, Entry> entries_;
    std::int64_t next_ = 1;
};

// Deepest nesting of arrays and objects accepted from outside (pages, the service). Deeper text
// is refused while it is parsed, so no recursive walk over a parsed value can exhaust a stack.
inline constexpr std::size_t kMaxDepth = 512;

struct ParseResult {
    std::optional<Json> value;  // empty on failure
    std::string error;
};

// Parses JSON text; non-empty arrays of integers 0-255 become binary values. With a store, byte
// tokens are replaced by the stored bytes (an unknown id is a parse error). Nesting deeper than
// kMaxDepth fails with "JSON nested deeper than 512 levels".
ParseResult parse(std::string_view text, const ByteStore* store = nullptr);

// Serialises a value of any depth without recursion; binary values are written as arrays of integers, or, with a store, those of
// at least kOutOfBandBytes are put there for `owner` and written as tokens.
std::string dump(const Json& value, ByteStore* store = nullptr, const std::string& owner = {});

// A JSON string literal for text (used for error rejections).
std::string quote(std::string_view text);

inline Json bytes(Bytes data) { return Json::binary(std::move(data)); }

}  // namespace wire
}  // namespace velmora_desktop
