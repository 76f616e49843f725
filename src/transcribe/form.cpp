/*
 * Lists the fields of a transcription request in sending order, the audio first, and leaves out
 * absent options.
 */
#include "transcribe/form.h"

namespace velmora_desktop::transcribe {

std::vector<FormPart> build_form(const Bytes& audio, const std::optional<std::string>& language,
                                 const std::optional<std::string>& enhancement_level) {
    std::vector<FormPart> parts;
    parts.push_back({"audio", std::string(audio.begin(), audio.end()), "recording.flac", "audio/flac"});
    if (language) parts.push_back({"language", *language, std::nullopt, std::nullopt});
    // A level that is present but empty still makes a part; only an absent one is skipped.
    if (enhancement_level)
        parts.push_back({"enhancementLevel", *enhancement_level, std::nullopt, std::nullopt});
    return parts;
}

}  // namespace velmora_desktop::transcribe
