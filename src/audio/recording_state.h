#pragma once
// The recording session's slice of the program's state: what start_recording, stop_recording and
// is_recording share between calls. Lock order: recording -> recorder -> the recorder's samples.
#include <atomic>
#include <cstdint>
#include <memory>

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
};

}  // namespace velmora_desktop::audio
