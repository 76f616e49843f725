#pragma once
// Bytes from outside (a service's stream, another program's output) as valid UTF-8. Pure functions.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora_desktop {

// Appends `in` to `out` as valid UTF-8, each maximal invalid subpart as one U+FFFD. Returns the
// length of a valid but unfinished sequence at the very end, which is left out: a caller that
// decodes a stream in chunks puts it in front of the next chunk.
std::size_t append_utf8_lossy(std::string& out, std::string_view in);

// The whole of `bytes` as UTF-8, the same way; a sequence cut off at the end is one U+FFFD too.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmora_desktop
