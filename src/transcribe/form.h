#pragma once
// The multipart form of a transcription request, as plain data; http.cpp turns it into the
// client's own form.
#include <optional>
#include <string>
#include <vector>

#include "base/wire.h"

namespace velmora_desktop::transcribe {

struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;     // set for file parts
    std::optional<std::string> content_type;  // set for file parts
};

// "audio" (file "recording.flac", "audio/flac"), then "language" and "enhancementLevel", each
// only when given. Pure.
std::vector<FormPart> build_form(const Bytes& audio, const std::optional<std::string>& language,
                                 const std::optional<std::string>& enhancement_level);

}  // namespace velmora_desktop::transcribe
