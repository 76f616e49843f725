#pragma once
// multipart/form-data bodies: the parts by field name. Pure functions over strings.
#include <optional>
#include <string>
#include <string_view>

#include "http.h"

namespace velmora_server {

// The boundary of a multipart/form-data Content-Type value; none for other types.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Splits `body` into its parts (name from Content-Disposition, value = the part's bytes). False
// when the framing is broken.
bool parse_multipart(std::string_view body, std::string_view boundary, Fields& parts);

}  // namespace velmora_server
