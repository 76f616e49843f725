/*
 * Turns captured samples into 16-bit mono at the target rate and measures loudness on the way. The
 * whole-signal functions size their output and then call the piecewise loops, which keep no state
 * between calls: a caller working in pieces carries the running sum, the window start and the
 * output range itself. Downmixing comes before resampling, which treats its input as a single
 * channel.
 */
#include "audio/signal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora_desktop::audio {

std::vector<float> convert_i16(std::span<const std::int16_t> in) {
    std::vector<float> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 32767.0f;
    return out;
}

std::vector<float> convert_u16(std::span<const std::uint16_t> in) {
    std::vector<float> out(in.size());
    // 0 becomes -1 and 65535 becomes 1; the middle value 32768 lands near 0.000015 rather than
    // exactly on zero.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 65535.0f * 2.0f - 1.0f;
    return out;
}

// Float addition depends on order, so passing the previous result back in as `sum` gives the same
// bits as one pass over the joined pieces.
float add_squares(std::span<const float> samples, float sum) {
    for (float x : samples) sum += x * x;
    return sum;
}

float rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    return std::sqrt(add_squares(samples, 0.0f) / static_cast<float>(samples.size()));
}

void downmix_frames(const float* p, std::size_t frames, std::uint16_t channels, float* mono) {
    const auto c = static_cast<float>(channels);
    for (std::size_t k = 0; k < frames; ++k, p += channels) {
        float sum = 0.0f;
        for (std::uint16_t ch = 0; ch < channels; ++ch) sum += p[ch];
        mono[k] = sum / c;
    }
}

std::vector<float> downmix(std::span<const float> interleaved, std::uint16_t channels) {
    if (channels < 2) return {interleaved.begin(), interleaved.end()};
    // Integer division drops the incomplete frame: 7 values in 2 channels give 3 mono samples.
    std::vector<float> mono(interleaved.size() / channels);
    downmix_frames(interleaved.data(), mono.size(), channels, mono.data());
    return mono;
}

namespace {

// Float-to-unsigned conversion that saturates (and maps NaN to 0) instead of being undefined.
std::size_t saturating_count(double x) {
    // Written as a negation so that NaN, for which every comparison is false, also returns 0.
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(x);
}

}  // namespace

double resample_ratio(std::uint32_t rate) {
    return static_cast<double>(rate) / static_cast<double>(kTargetRate);
}

std::size_t resampled_count(std::size_t m, double ratio) {
    // At 48000 Hz the ratio is 3, so 10 input samples give ceil(3.33) = 4 outputs, at positions 0,
    // 3, 6 and 9.
    return saturating_count(std::ceil(static_cast<double>(m) / ratio));
}

std::size_t left_neighbour(std::size_t j, double ratio) {
    return saturating_count(std::floor(static_cast<double>(j) * ratio));
}

void resample_range(std::span<const float> window, std::size_t window_start, std::size_t m, double ratio,
                    std::size_t first, std::size_t last, float* out) {
    auto s = [&](std::size_t i) { return window[i - window_start]; };  // by index in the whole signal
    for (std::size_t j = first; j < last; ++j, ++out) {
        const double pos = static_cast<double>(j) * ratio;
        const std::size_t i = saturating_count(std::floor(pos));
        // At 44100 Hz the ratio is 2.75625, so output 1 sits at 2.75625: i is 2 and f is 0.75625.
        // With m = 3 there is no sample 3, and sample 2 is repeated. An empty signal must come
        // with an empty output range, because m - 1 would wrap around.
        if (i + 1 < m) {
            // The subtraction is done in double before narrowing; far into a recording a float
            // position would have lost its fraction.
            const auto f = static_cast<float>(pos - static_cast<double>(i));
            *out = s(i) * (1.0f - f) + s(i + 1) * f;
        } else {
            *out = s(std::min(i, m - 1));
        }
    }
}

std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t rate) {
    if (resampling_is_identity(rate)) return {mono.begin(), mono.end()};
    const double ratio = resample_ratio(rate);
    std::vector<float> out(resampled_count(mono.size(), ratio));
    resample_range(mono, 0, mono.size(), ratio, 0, out.size(), out.data());
    return out;
}

void to_pcm16(std::span<const float> samples, std::int32_t* out) {
    for (float x : samples) {
        // clamp lets NaN through, and converting NaN to an integer is undefined, so it is handled
        // first.
        if (std::isnan(x)) {
            *out++ = 0;
            continue;
        }
        // Scaling by 32767 on both sides makes -1 become -32767, so -32768 is never produced; 0.5
        // gives 16383.5, cut to 16383.
        const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
        *out++ = static_cast<std::int32_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
}

std::vector<std::int32_t> to_pcm16(std::span<const float> samples) {
    std::vector<std::int32_t> out(samples.size());
    to_pcm16(samples, out.data());
    return out;
}

}  // namespace velmora_desktop::audio
