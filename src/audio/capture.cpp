#include "audio/capture.h"

#include <new>
#include <span>

#include "audio/signal.h"

namespace velmora_desktop::audio {

namespace {

void store(std::span<const float> converted, SampleList& samples, LevelCell& level) {
    level.store(rms(converted));
    if (converted.empty()) return;
    try {
        samples.with(
            [&](std::vector<float>& list) { list.insert(list.end(), converted.begin(), converted.end()); });
    } catch (const std::bad_alloc&) {
        // Out of memory after a very long recording: this buffer is lost, everything before it stays.
    }
}

}  // namespace

platform::audio_input::DataFn capture_callback(platform::audio_input::SampleFormat format,
                                               std::shared_ptr<SampleList> samples,
                                               std::shared_ptr<LevelCell> level) {
    using platform::audio_input::SampleFormat;
    switch (format) {
        case SampleFormat::I16:
            return [samples, level](const void* data, std::size_t n) {
                auto converted = convert_i16({static_cast<const std::int16_t*>(data), n});
                store(converted, *samples, *level);
            };
        case SampleFormat::U16:
            return [samples, level](const void* data, std::size_t n) {
                auto converted = convert_u16({static_cast<const std::uint16_t*>(data), n});
                store(converted, *samples, *level);
            };
        case SampleFormat::F32:
            return [samples, level](const void* data, std::size_t n) {
                store({static_cast<const float*>(data), n}, *samples, *level);
            };
        default:
            return {};
    }
}

}  // namespace velmora_desktop::audio
