#pragma once
// What a recording's threads share: the captured samples (appended by the capture callback, read by
// the encode worker and finish) and the level of the last buffer (read by the level emitter).
#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

#include "base/locked.h"

namespace velmora_desktop::audio {

// Interleaved float samples in delivery order; grows for as long as the stream runs.
using SampleList = Locked<std::vector<float>>;

// A 32-bit float kept as its bit pattern in an atomic word: written by the capture callback,
// read by the level emitter, neither takes a lock.
struct LevelCell {
    std::atomic<std::uint32_t> bits{0};
    void store(float value) { bits.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }
    float load() const { return std::bit_cast<float>(bits.load(std::memory_order_relaxed)); }
};

}  // namespace velmora_desktop::audio
