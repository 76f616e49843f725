#pragma once
// Decodes a FLAC file from memory with libFLAC, checking its MD5 signature on the way.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/wire.h"

namespace velmora_desktop::testing {

struct DecodedFlac {
    bool ok = false;      // decoded to the end without errors
    bool md5_ok = false;  // the STREAMINFO signature is set and matches the decoded audio
    std::string error;
    unsigned sample_rate = 0, channels = 0, bits_per_sample = 0;
    unsigned min_blocksize = 0, max_blocksize = 0;
    std::uint64_t total_samples = 0;
    std::vector<std::int32_t> samples;  // first channel
};

DecodedFlac decode_flac(const Bytes& file);

// Root mean square of 16-bit samples, scaled to -1..1.
double pcm_rms(const std::vector<std::int32_t>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX);

}  // namespace velmora_desktop::testing
