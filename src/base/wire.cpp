/*
 * Turns JSON text into values and back, with byte arrays treated specially in both directions.
 * Parsing collects arrays of small integers in a flat buffer and swaps references to stored bytes
 * for the bytes themselves. Writing walks the value with its own stack and, given a store, puts
 * large byte arrays there and writes only an id. The store is shared by both directions and locks
 * its own mutex in each call, so an id must still be held there when it is passed back.
 */
#include "base/wire.h"

#include <array>
#include <string>

namespace velmora_desktop::wire {
namespace {

// Builds a DOM from SAX callbacks, keeping arrays of bytes in a flat buffer as long as every
// element is an integer 0-255.
class Builder {
public:
    explicit Builder(const ByteStore* store) : store_(store) {}

    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    // "-0" is the one signed literal that is also a byte; it must not make a byte array ordinary.
    bool number_integer(number_integer_t v) { return v == 0 ? number_unsigned(0) : put(Json(v)); }
    // Bytes bypass put(), which would end the byte mode. In [1,256] the 1 is buffered, then 256
    // goes to put() and makes the array ordinary.
    bool number_unsigned(number_unsigned_t v) {
        if (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.is_array && top.bytes_mode && v <= 255) {
                top.bytes.push_back(static_cast<std::uint8_t>(v));
                return true;
            }
        }
        return put(Json(v));
    }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        if (!room_for_one_more()) return false;
        stack_.push_back(Frame{Json::object(), false});
        return true;
    }
    bool key(string_t& k) {
        // The key waits in the frame until its value arrives, which for a container is not before
        // close().
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        if (store_) {
            Json& v = stack_.back().value;
            // Only an object whose single member is this token with an integer is replaced;
            // without a store it stays a plain object.
            if (v.size() == 1) {
                auto it = v.find(kBytesToken);
                if (it != v.end() && it->is_number_integer()) {
                    auto data = store_->get(it->get<std::int64_t>());
                    if (!data) {
                        error_ = "bytes passed back are no longer available";
                        return false;
                    }
                    // The bytes are copied and the entry stays in the store, so the same id can be
                    // passed again.
                    v = Json::binary(Bytes(*data));
                }
            }
        }
        return close();
    }
    bool start_array(std::size_t) {
        if (!room_for_one_more()) return false;
        stack_.push_back(Frame{Json::array(), true});
        return true;
    }
    bool end_array() {
        Frame& top = stack_.back();
        // An empty array stays an array, since nothing shows that it was meant as bytes.
        if (top.bytes_mode && !top.bytes.empty()) top.value = Json::binary(std::move(top.bytes));
        return close();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    Json root;
    std::string error_;

private:
    struct Frame {
        Json value;
        bool is_array;
        bool bytes_mode = false;
        std::string key;
        Bytes bytes;
        Frame(Json v, bool array) : value(std::move(v)), is_array(array), bytes_mode(array) {}
    };

    // Places a finished value: as the root, under the pending key, or at the end of the array. A
    // repeated key overwrites the earlier value, so the last one wins.
    bool put(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (!top.is_array) {
            top.value[top.key] = std::move(v);
            return true;
        }
        if (top.bytes_mode) {  // a non-byte element: the array is an ordinary one after all
            top.bytes_mode = false;
            // The buffered bytes go in ahead of the new element to keep the order: for [7,8,"x"] 7
            // and 8 are added first, then "x".
            for (auto b : top.bytes) top.value.push_back(Json(b));
            Bytes().swap(top.bytes);
        }
        top.value.push_back(std::move(v));
        return true;
    }

    // Called before a frame is pushed, so at most kMaxDepth containers are open at once; the false
    // returned stops the parser.
    bool room_for_one_more() {
        if (stack_.size() < kMaxDepth) return true;
        error_ = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }

    // The value is moved out before its frame is destroyed, and after the pop put() finds the
    // parent on top. A byte array inside another array thereby makes the outer one ordinary.
    bool close() {
        Json v = std::move(stack_.back().value);
        stack_.pop_back();
        return put(std::move(v));
    }

    std::vector<Frame> stack_;
    const ByteStore* store_;
};

const std::array<std::string, 256>& byte_texts() {
    static const auto table = [] {
        std::array<std::string, 256> t;
        for (int i = 0; i < 256; ++i) t[i] = std::to_string(i);
        return t;
    }();
    return table;
}

// Writes without recursion: containers are walked with an explicit stack, so no value, however
// deeply nested, can exhaust the thread's stack.
class Writer {
public:
    Writer(ByteStore* store, const std::string& owner) : store_(store), owner_(owner) {}

    std::string write(const Json& root) {
        // A scalar or byte array as root is already complete here. The text is moved out on
        // return, so a Writer serves for one call.
        if (!open(root)) return std::move(out_);
        while (!stack_.empty()) {
            Level& level = stack_.back();
            const bool is_object = level.value->is_object();
            const bool done = is_object ? level.object_at == level.value->get_ref<const Json::object_t&>().end()
                                        : level.array_at == level.value->get_ref<const Json::array_t&>().end();
            if (done) {
                out_.push_back(is_object ? '}' : ']');
                stack_.pop_back();
                continue;
            }
            if (!level.first) out_.push_back(',');
            level.first = false;
            const Json* item;
            if (is_object) {
                out_ += quote(level.object_at->first);
                out_.push_back(':');
                item = &level.object_at->second;
                // Moving on before the child is opened lets this level resume at its next member;
                // `item` points into the value, not into the stack.
                ++level.object_at;
            } else {
                item = &*level.array_at;
                ++level.array_at;
            }
            open(*item);  // may push a level; the reference above is not used after this
        }
        return std::move(out_);
    }

private:
    struct Level {
        const Json* value;
        Json::object_t::const_iterator object_at{};
        Json::array_t::const_iterator array_at{};
        bool first = true;
    };

    // Writes a scalar or byte array at once, or the opening of a container (true).
    bool open(const Json& v) {
        switch (v.type()) {
            case Json::value_t::object: {
                out_.push_back('{');
                const auto& items = v.get_ref<const Json::object_t&>();
                stack_.push_back(Level{&v, items.begin(), {}});
                return true;
            }
            case Json::value_t::array: {
                out_.push_back('[');
                const auto& items = v.get_ref<const Json::array_t&>();
                stack_.push_back(Level{&v, {}, items.begin()});
                return true;
            }
            case Json::value_t::binary:
                write_bytes(v.get_binary());
                return false;
            default:
                // Only scalars get here, so dump() does not recurse. Invalid UTF-8 is replaced,
                // where the default handler would throw.
                out_ += v.dump(-1, ' ', false, Json::error_handler_t::replace);
                return false;
        }
    }

    void write_bytes(const Json::binary_t& data) {
        // Without a store even large arrays are written inline as numbers.
        if (store_ && data.size() >= kOutOfBandBytes) {
            auto id = store_->put(owner_, Bytes(data));
            out_ += "{\"";
            out_ += kBytesToken;
            out_ += "\":";
            out_ += std::to_string(id);
            out_ += ",\"length\":";
            out_ += std::to_string(data.size());
            out_.push_back('}');
            return;
        }
        const auto& table = byte_texts();
        // Three digits and a comma at most for each byte, plus the brackets: two bytes of 255 need
        // 9 characters of the 10 reserved.
        out_.reserve(out_.size() + data.size() * 4 + 2);
        out_.push_back('[');
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i) out_.push_back(',');
            out_ += table[data[i]];
        }
        out_.push_back(']');
    }

    ByteStore* store_;
    const std::string& owner_;
    std::string out_;
    std::vector<Level> stack_;
};

}  // namespace

ParseResult parse(std::string_view text, const ByteStore* store) {
    Builder builder(store);
    bool ok = false;
    try {
        // The final true refuses text left over after the value. A callback that returns false
        // ends the parse, and its reason is then in error_.
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
    if (!ok) return {std::nullopt, builder.error_.empty() ? "invalid JSON" : builder.error_};
    return {std::move(builder.root), {}};
}

std::string dump(const Json& value, ByteStore* store, const std::string& owner) {
    return Writer(store, owner).write(value);
}

std::int64_t ByteStore::put(const std::string& owner, Bytes data) {
    std::lock_guard lock(mutex_);
    // Ids only count up, so a released id is not given to other bytes later.
    std::int64_t id = next_++;
    entries_.emplace(id, Entry{owner, std::make_shared<const Bytes>(std::move(data))});
    return id;
}

std::shared_ptr<const Bytes> ByteStore::get(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    // The caller shares ownership, so the bytes outlive a release() that comes while they are
    // being read.
    return it == entries_.end() ? nullptr : it->second.data;
}

void ByteStore::release(std::int64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

void ByteStore::release_owner(const std::string& owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.second.owner == owner; });
}

std::size_t ByteStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::string quote(std::string_view text) {
    // Also used for object keys, so they get the same escaping and UTF-8 replacement as string
    // values.
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmora_desktop::wire
