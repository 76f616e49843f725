#include "transcribe/sse.h"

#include <algorithm>

namespace velmora_desktop::transcribe {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kDataPrefix = "data: ";

// Length of the sequence a lead byte starts and the allowed range of its second byte
// (Unicode table 3-7: no overlongs, no surrogates, nothing above U+10FFFF). 0: not a lead byte.
struct Lead {
    int length;
    unsigned char lo, hi;
};
Lead lead(unsigned char b) {
    if (b >= 0xc2 && b <= 0xdf) return {2, 0x80, 0xbf};
    if (b == 0xe0) return {3, 0xa0, 0xbf};
    if (b == 0xed) return {3, 0x80, 0x9f};
    if (b >= 0xe1 && b <= 0xef) return {3, 0x80, 0xbf};
    if (b == 0xf0) return {4, 0x90, 0xbf};
    if (b >= 0xf1 && b <= 0xf3) return {4, 0x80, 0xbf};
    if (b == 0xf4) return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

// Appends `in` to `out` as valid UTF-8, each maximal invalid subpart as one U+FFFD. Returns the
// length of a valid but unfinished sequence at the very end, which is left out.
std::size_t append_lossy(std::string& out, std::string_view in) {
    std::size_t i = 0;
    while (i < in.size()) {
        // Plain ASCII runs are copied in one go.
        std::size_t run = i;
        while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80) ++run;
        out.append(in.data() + i, run - i);
        i = run;
        if (i == in.size()) break;

        const Lead l = lead(static_cast<unsigned char>(in[i]));
        if (l.length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t n = 1;
        while (n < static_cast<std::size_t>(l.length) && i + n < in.size()) {
            const auto b = static_cast<unsigned char>(in[i + n]);
            const bool ok = n == 1 ? (b >= l.lo && b <= l.hi) : (b >= 0x80 && b <= 0xbf);
            if (!ok) break;
            ++n;
        }
        if (n == static_cast<std::size_t>(l.length)) {
            out.append(in.data() + i, n);
        } else if (i + n == in.size()) {
            return n;  // may be completed by the next chunk
        } else {
            out += kReplacement;
        }
        i += n;
    }
    return 0;
}

}  // namespace

void append_chunk(SseBuffer& buffer, std::string_view bytes) {
    std::string joined;
    if (!buffer.partial.empty()) {
        // At most three bytes wait for their continuation; decode them together with this chunk.
        joined = std::move(buffer.partial);
        joined.append(bytes);
        bytes = joined;
        buffer.partial.clear();
    }
    const std::size_t left = append_lossy(buffer.text, bytes);
    if (left != 0) buffer.partial.assign(bytes.substr(bytes.size() - left));
}

std::vector<std::string> take_data_lines(SseBuffer& buffer) {
    std::vector<std::string> payloads;
    std::string& text = buffer.text;
    std::size_t start = 0;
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
