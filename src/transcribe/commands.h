#pragma once
// Transcription commands (transcribe/commands.cpp): async, on a runtime task.
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/command_dispatcher.h"
#include "transcribe/service_state.h"

namespace velmora_desktop::commands {

Outcome transcribe_stream(const AppHandle& app, transcribe::ServiceState& state, Bytes audio_data,
                          std::optional<std::string> language, std::optional<std::string> enhancement_level,
                          bool type_direct);
Outcome transcribe(const AppHandle& app, transcribe::ServiceState& state, Bytes audio_data,
                   std::optional<std::string> language, std::optional<std::string> enhancement_level);

}  // namespace velmora_desktop::commands
