#pragma once
// The capture callback: converts a delivered buffer to floats, stores its level, appends it.
#include <memory>

#include "audio/recorder.h"
#include "platform/audio_input.h"

namespace velmora_desktop::audio {

// The callback for I16, U16 or F32 buffers; empty for any other format. It holds its own handles
// on the sample list and the level cell. Runs on the sound system's thread.
platform::audio_input::DataFn capture_callback(platform::audio_input::SampleFormat format,
                                               std::shared_ptr<SampleList> samples,
                                               std::shared_ptr<LevelCell> level);

}  // namespace velmora_desktop::audio
