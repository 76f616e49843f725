/*
 * Builds the callback that moves raw sound buffers into the sample list. capture_callback picks a
 * lambda by sample format; integer buffers are converted first, floats go on as they are, and
 * store then sets the level and appends what still fits. The lambda holds its Limit by shared
 * pointer, so copies of the callback agree on whether the end was reached.
 */
#include "audio/capture.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <span>

#include "audio/signal.h"

namespace velmora_desktop::audio {

namespace {

struct Limit {
    SampleLimit limit;
    std::atomic<bool> reached{false};
};

void store(std::span<const float> converted, SampleList& samples, LevelCell& level, Limit& limit) {
    level.store(rms(converted));
    if (converted.empty() || limit.reached.load()) return;
    // Stays false if the insert throws, so the next buffer tries again.
    bool full = false;
    try {
        samples.with([&](std::vector<float>& list) {
            const std::size_t max = limit.limit.max_samples;
            // With a maximum of 100 and 90 held, a buffer of 30 gets room 10: 10 are kept, 20
            // dropped, and full is set. The comparison keeps the unsigned subtraction from
            // wrapping.
            const std::size_t room = list.size() < max ? max - list.size() : 0;
            const std::size_t take = std::min(room, converted.size());
            list.insert(list.end(), converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(take));
            full = list.size() >= max;
        });
    } catch (const std::bad_alloc&) {
        // Out of memory after a very long recording: this buffer is lost, everything before it stays.
    }
    // Runs after samples.with has returned, so on_full is not called from inside the list access;
    // the exchange lets only the first caller through.
    if (full && !limit.reached.exchange(true) && limit.limit.on_full) limit.limit.on_full();
}

}  // namespace

platform::audio_input::DataFn capture_callback(platform::audio_input::SampleFormat format,
                                               std::shared_ptr<SampleList> samples,
                                               std::shared_ptr<LevelCell> level, SampleLimit sample_limit) {
    using platform::audio_input::SampleFormat;
    auto limit = std::make_shared<Limit>();
    limit->limit = std::move(sample_limit);
    switch (format) {
        case SampleFormat::I16:
            return [samples, level, limit](const void* data, std::size_t n) {
                // n counts sample values, not bytes.
                auto converted = convert_i16({static_cast<const std::int16_t*>(data), n});
                store(converted, *samples, *level, *limit);
            };
        case SampleFormat::U16:
            return [samples, level, limit](const void* data, std::size_t n) {
                auto converted = convert_u16({static_cast<const std::uint16_t*>(data), n});
                store(converted, *samples, *level, *limit);
            };
        case SampleFormat::F32:
            return [samples, level, limit](const void* data, std::size_t n) {
                store({static_cast<const float*>(data), n}, *samples, *level, *limit);
            };
        default:
            return {};
    }
}

}  // namespace velmora_desktop::audio
