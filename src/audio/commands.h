#pragma once
// The recording session's commands (audio/commands.cpp): main thread.
#include <cstdint>
#include <string>

#include "audio/flac.h"
#include "audio/recording_state.h"
#include "base/app_handle.h"
#include "base/command_dispatcher.h"

namespace velmora_desktop::commands {

// `on_encoded` receives the recording's FLAC bytes while it is made (audio/flac.h).
Outcome start_recording(const AppHandle& app, audio::RecordingState& state,
                        audio::EncodedSink on_encoded = {});
Outcome stop_recording(const AppHandle& app, audio::RecordingState& state);
Outcome is_recording(audio::RecordingState& state);
// The indicator's message when a recording reaches RecordingState::max_recording_seconds.
std::string recording_limit_message(std::uint32_t seconds);

}  // namespace velmora_desktop::commands
