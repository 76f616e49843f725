#include "base/utf8.h"

namespace velmora_desktop {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

}  // namespace

std::size_t append_utf8_lossy(std::string& out, std::string_view in) {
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

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    if (append_utf8_lossy(text, bytes) != 0) text += kReplacement;
    return text;
}

}  // namespace velmora_desktop
