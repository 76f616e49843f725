#pragma once
// Transcription commands (transcribe/commands.cpp): async, on a runtime task.
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/command_dispatcher.h"
#include "transcribe/service_state.h"

namespace velmora_desktop::commands {

// `focus_at_release`: the window the text may be typed into (audio::RecordingState's).
Outcome transcribe_stream(const AppHandle& app, transcribe::ServiceState& state, Bytes audio_data,
                          std::optional<std::string> language, std::optional<std::string> enhancement_level,
                          bool type_direct, std::optional<std::uint64_t> focus_at_release = std::nullopt);
// The enhancement level the page will ask transcribe_stream for: known before the key is pressed,
// the recording's live upload asks for it from the start. Sync.
Outcome set_enhancement_level(transcribe::ServiceState& state, std::optional<std::string> enhancement_level);
Outcome transcribe(const AppHandle& app, transcribe::ServiceState& state, Bytes audio_data,
                   std::optional<std::string> language, std::optional<std::string> enhancement_level);

// Kept recordings (transcribe/kept.h): async, on a runtime task, except where noted.
// Keeps a stopped recording before it is sent: its record, or the reason it could not be kept.
Outcome keep_recording(transcribe::ServiceState& state, const Bytes& audio_data,
                       const std::string& insert_method);
Outcome list_kept(transcribe::ServiceState& state);
// Sends a kept recording again in one piece (no typing): the service's JSON answer. The file stays
// until the page has the text in place and discards it.
Outcome retry_kept(transcribe::ServiceState& state, const std::string& id,
                   std::optional<std::string> enhancement_level);
Outcome mark_kept(transcribe::ServiceState& state, const std::string& id, const std::string& outcome);
Outcome discard_kept(transcribe::ServiceState& state, const std::string& id);
Outcome discard_all_kept(transcribe::ServiceState& state);

}  // namespace velmora_desktop::commands
