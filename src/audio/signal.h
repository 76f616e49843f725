#pragma once
// Pure sample arithmetic of the recorder and of finish: conversions, loudness, downmix,
// resampling and 16-bit conversion. All arithmetic is 32-bit float unless noted.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora_desktop::audio {

// A recording whose root mean square is below this is silence (raw values, before downmix).
inline constexpr float kSilenceThreshold = 0.005f;
inline constexpr std::uint32_t kTargetRate = 16000;

// x / 32767 (so -32768 becomes -1.0000305; nothing is clamped at capture).
std::vector<float> convert_i16(std::span<const std::int16_t> in);
// x / 65535 * 2 - 1.
std::vector<float> convert_u16(std::span<const std::uint16_t> in);

// sqrt(sum(x^2) / n), summed in order in 32-bit float; 0 for no samples.
float rms(std::span<const float> samples);
inline bool is_silent(float rms_value) { return rms_value < kSilenceThreshold; }

// Averages each frame of `channels` interleaved values; an incomplete last frame is dropped.
// Fewer than two channels: the values unchanged.
std::vector<float> downmix(std::span<const float> interleaved, std::uint16_t channels);

// Linear interpolation (no low-pass filter) from `rate` to 16 kHz: ceil(m / ratio) samples, the
// last input sample repeated where a position has no right neighbour. A rate of 16000 (or an
// impossible 0) returns the input unchanged.
std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t rate);

// Clamps to -1..1, scales by 32767 and truncates toward zero; NaN becomes 0.
std::vector<std::int32_t> to_pcm16(std::span<const float> samples);

// The loops of the functions above, each over a piece of a longer signal. The streaming encoder
// (encoder.h) runs the same code piece by piece, so its result is the same to the bit.

// `sum` plus the squares of `samples`, added in order in 32-bit float.
float add_squares(std::span<const float> samples, float sum);

// The averages of `frames` complete frames of `channels` (two or more) interleaved values.
void downmix_frames(const float* interleaved, std::size_t frames, std::uint16_t channels, float* mono);

// Whether resampling from `rate` leaves the signal as it is (16 kHz, or an impossible 0).
inline bool resampling_is_identity(std::uint32_t rate) { return rate == kTargetRate || rate == 0; }
// Input samples per output sample: rate / 16000.
double resample_ratio(std::uint32_t rate);
// How many 16 kHz samples m input samples give: ceil(m / ratio).
std::size_t resampled_count(std::size_t m, double ratio);
// The input index left of output j: floor(j * ratio).
std::size_t left_neighbour(std::size_t j, double ratio);
// Outputs [first, last) of resampling a signal of m samples, of which `window` holds the samples from
// index `window_start` on. Each output reads its left neighbour and, when that is not the last of
// the m, the one after it: both must lie in the window.
void resample_range(std::span<const float> window, std::size_t window_start, std::size_t m, double ratio,
                    std::size_t first, std::size_t last, float* out);

// to_pcm16 into `out` (as many values as `samples`).
void to_pcm16(std::span<const float> samples, std::int32_t* out);

}  // namespace velmora_desktop::audio
