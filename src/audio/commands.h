#pragma once
// The recording session's commands (audio/commands.cpp): main thread.
#include <cstdint>
#include <string>

#include "base/app_handle.h"
#include "base/dispatcher.h"

namespace velmora_desktop::commands {

Outcome start_recording(const AppHandle& app, AppState& state);
Outcome stop_recording(const AppHandle& app, AppState& state);
Outcome is_recording(AppState& state);
// The indicator's message when a recording reaches state.max_recording_seconds.
std::string recording_limit_message(std::uint32_t seconds);

}  // namespace velmora_desktop::commands
