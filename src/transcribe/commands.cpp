#include "transcribe/commands.h"

#include "transcribe/transcription.h"
#include "typing/typing.h"

namespace velmora_desktop::commands {

Outcome transcribe_stream(const AppHandle& app, transcribe::ServiceState& state, Bytes audio_data,
                          std::optional<std::string> language, std::optional<std::string> enhancement_level,
                          bool type_direct) {
    const transcribe::Options options{{}, typing::type_token};
    return transcribe::open_stream(app, state, audio_data, language, enhancement_level, type_direct, options);
}

Outcome transcribe(const AppHandle&, transcribe::ServiceState& state, Bytes audio_data, std::optional<std::string> language,
                   std::optional<std::string> enhancement_level) {
    return transcribe::transcribe_audio(state, audio_data, language, enhancement_level, {});
}

}  // namespace velmora_desktop::commands
