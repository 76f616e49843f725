/*
 * Reads multipart/form-data in two steps: multipart_boundary takes the boundary from the
 * Content-Type value, and parse_multipart uses it to cut the body into named parts. Both get their
 * header parameters through the same helper. The scanning works on views into the caller's text,
 * and only the results are copied into strings.
 */
#include "multipart.h"

#include <strings.h>

namespace velmora_server {
namespace {

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of `key` among the `;`-separated parameters of a header value, quotes removed.
std::optional<std::string> parameter(std::string_view value, std::string_view key) {
    // Whatever precedes the first ';' is the main value, such as form-data, and is skipped.
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        std::size_t next = value.find(';', pos + 1);
        std::string_view item =
            trim_view(value.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
        // The lengths must match before the letters are compared: this keeps "filename" from
        // passing for "name" and keeps strncasecmp, which knows nothing of the view's end, inside
        // the item.
        const auto eq = item.find('=');
        if (eq != std::string_view::npos && trim_view(item.substr(0, eq)).size() == key.size() &&
            ::strncasecmp(item.data(), key.data(), key.size()) == 0) {
            std::string_view v = trim_view(item.substr(eq + 1));
            // `v` points into the same buffer as `value`, so the pointer difference is an offset.
            // For name="a;b" the item stops at name="a, but the search for the closing quote runs
            // on the full value and returns a;b.
            if (v.size() >= 2 && v.front() == '"') {
                // A quoted value may hold ';': take it up to its closing quote.
                const std::size_t start = static_cast<std::size_t>(v.data() - value.data()) + 1;
                const std::size_t close = value.find('"', start);
                if (close == std::string_view::npos) return std::nullopt;
                return std::string(value.substr(start, close - start));
            }
            return std::string(v);
        }
        pos = next;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    constexpr std::string_view kType = "multipart/form-data";
    content_type = trim_view(content_type);
    if (content_type.size() < kType.size() ||
        ::strncasecmp(content_type.data(), kType.data(), kType.size()) != 0)
        return std::nullopt;
    auto boundary = parameter(content_type, "boundary");
    // An empty boundary would make the delimiter a bare "--", which ordinary content can contain.
    if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
    return boundary;
}

bool parse_multipart(std::string_view body, std::string_view boundary, Fields& parts) {
    const std::string delimiter = "--" + std::string(boundary);
    // Text ahead of the first delimiter is ignored.
    std::size_t pos = body.find(delimiter);
    if (pos == std::string_view::npos) return false;
    pos += delimiter.size();
    // Each round starts with `pos` just behind a delimiter: "--" there ends the body, and a line
    // break starts another part.
    for (;;) {
        if (body.substr(pos, 2) == "--") return true;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return false;
        pos += 2;
        const std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return false;
        std::optional<std::string> name;
        for (std::size_t line = pos; line < head_end;) {
            std::size_t eol = body.find("\r\n", line);
            if (eol == std::string_view::npos || eol > head_end) eol = head_end;
            const std::string_view header = body.substr(line, eol - line);
            // 19 is the length of "Content-Disposition", so the name has to fill everything before
            // the colon.
            const auto colon = header.find(':');
            if (colon != std::string_view::npos && colon == 19 &&
                ::strncasecmp(header.data(), "Content-Disposition", 19) == 0)
                name = parameter(header.substr(colon + 1), "name");
            line = eol + 2;
        }
        const std::size_t content = head_end + 4;
        // The line break before a delimiter belongs to the delimiter, so it is left out of the
        // value; line breaks inside the content are kept.
        const std::size_t end = body.find("\r\n" + delimiter, content);
        if (end == std::string_view::npos || !name) return false;
        // Repeated names are kept in body order. Parts added before a framing error remain in
        // `parts` when the result is false.
        parts.emplace_back(*name, std::string(body.substr(content, end - content)));
        // Skips the line break and the delimiter: with boundary X1 and `end` at 90, the next round
        // starts at 96.
        pos = end + 2 + delimiter.size();
    }
}

}  // namespace velmora_server
