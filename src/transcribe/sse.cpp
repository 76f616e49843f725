/*
 * Cuts a stream of byte chunks into the payloads of its data lines. append_chunk decodes bytes
 * into text and holds back a character cut off at the chunk's end; take_data_lines then removes
 * the finished events from that text. Both work on one SseBuffer, so each stream needs its own,
 * fed in order of arrival.
 */
#include "transcribe/sse.h"

#include <algorithm>

#include "base/utf8.h"

namespace velmora_desktop::transcribe {
namespace {

constexpr std::string_view kDataPrefix = "data: ";

}  // namespace

void append_chunk(SseBuffer& buffer, std::string_view bytes) {
    // Lives to the end of the function because `bytes` may become a view into it.
    std::string joined;
    if (!buffer.partial.empty()) {
        // At most three bytes wait for their continuation; decode them together with this chunk.
        joined = std::move(buffer.partial);
        joined.append(bytes);
        bytes = joined;
        buffer.partial.clear();
    }
    const std::size_t left = append_utf8_lossy(buffer.text, bytes);
    if (left != 0) buffer.partial.assign(bytes.substr(bytes.size() - left));
}

std::vector<std::string> take_data_lines(SseBuffer& buffer) {
    std::vector<std::string> payloads;
    std::string& text = buffer.text;
    std::size_t start = 0;
    // Steps back one character for a pair split between chunks: after "data: x\n" scanned is 8,
    // and a following "\n" completes the pair at 7.
    std::size_t search = buffer.scanned > 0 ? buffer.scanned - 1 : 0;
    while (true) {
        const std::size_t end = text.find("\n\n", std::max(search, start));
        if (end == std::string::npos) break;
        std::string_view event(text.data() + start, end - start);
        while (!event.empty()) {
            const std::size_t lf = event.find('\n');
            std::string_view line = event.substr(0, lf);
            if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.substr(0, kDataPrefix.size()) == kDataPrefix)
                payloads.emplace_back(line.substr(kDataPrefix.size()));
            if (lf == std::string_view::npos) break;
            event.remove_prefix(lf + 1);
        }
        start = end + 2;
    }
    text.erase(0, start);
    buffer.scanned = text.size();
    return payloads;
}

}  // namespace velmora_desktop::transcribe
