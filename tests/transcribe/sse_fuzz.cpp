// libFuzzer target: the stream framing and event decoding, the code that reads what the network
// sends. Besides memory errors (ASan/UBSan) it checks that where a body is cut into chunks never
// changes the events, and that every payload is valid UTF-8 after conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "transcribe/sse.h"
#include "transcribe/stream_event.h"

namespace {

using namespace velmora_desktop::transcribe;

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::vector<std::string> frame(std::string_view body, const std::vector<std::size_t>& cuts) {
    SseBuffer buffer;
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        append_chunk(buffer, body.substr(at, cut - at));
        for (auto& l : take_data_lines(buffer)) lines.push_back(std::move(l));
        at = cut;
    }
    append_chunk(buffer, body.substr(at));
    for (auto& l : take_data_lines(buffer)) lines.push_back(std::move(l));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses up to 7 cut positions taken from the following bytes.
    const std::size_t ncuts = data[0] % 8;
    if (size < 1 + ncuts) return 0;
    std::string_view body(reinterpret_cast<const char*>(data + 1 + ncuts), size - 1 - ncuts);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < ncuts; ++i) {
        const std::size_t cut = body.empty() ? 0 : data[1 + i] * body.size() / 255;
        cuts.push_back(cuts.empty() ? cut : std::max(cut, cuts.back()));
    }

    const std::vector<std::string> whole = frame(body, {});
    const std::vector<std::string> chunked = frame(body, cuts);
    if (whole != chunked) std::abort();
    for (const std::string& line : whole) {
        if (!valid_utf8(line)) std::abort();
        const Decoded decoded = decode_event(line);
        if (decoded.event.has_value() == !decoded.error.empty()) std::abort();
        if (decoded.event && !valid_utf8(decoded.event->type)) std::abort();
    }
    return 0;
}
