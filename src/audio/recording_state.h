#pragma once
// The recording session's slice of the program's state: what start_recording, stop_recording and
// is_recording share between calls. Lock order: recording -> recorder -> the recorder's samples.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/recorder.h"
#include "base/locked.h"

namespace velmora_desktop::audio {

struct RecordingState {
    Locked<bool> recording{false};
    Locked<std::unique_ptr<AudioRecorder>> recorder;
    // Shared by reference count: the level emitter outlives the command that started it.
    std::shared_ptr<std::atomic<bool>> level_stop = std::make_shared<std::atomic<bool>>(true);
    // Longest recording kept, in seconds (VELMORA_MAX_RECORDING_SECONDS at start-up).
    std::atomic<std::uint32_t> max_recording_seconds{kDefaultMaxSeconds};
    // The window that had the keyboard focus when the last recording stopped (the key release):
    // its text goes there and nowhere else. None when the desktop does not say.
    Locked<std::optional<std::uint64_t>> focus_at_release;
};

}  // namespace velmora_desktop::audio
