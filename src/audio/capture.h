#pragma once
// The capture callback: converts a delivered buffer to floats, stores its level, appends it.
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

#include "audio/samples.h"
#include "platform/audio_input.h"

namespace velmora_desktop::audio {

// The most samples a recording keeps. Once the list holds `max_samples`, later audio is dropped
// (the level still follows the microphone) and `on_full` runs once, on the sound system's thread.
struct SampleLimit {
    std::size_t max_samples = std::numeric_limits<std::size_t>::max();
    std::function<void()> on_full;
};

// The callback for I16, U16 or F32 buffers; empty for any other format. It holds its own handles
// on the sample list and the level cell. Runs on the sound system's thread.
platform::audio_input::DataFn capture_callback(platform::audio_input::SampleFormat format,
                                               std::shared_ptr<SampleList> samples,
                                               std::shared_ptr<LevelCell> level, SampleLimit limit = {});

}  // namespace velmora_desktop::audio
