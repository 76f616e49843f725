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
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 65535.0f * 2.0f - 1.0f;
    return out;
}

float rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (float x : samples) sum += x * x;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::vector<float> downmix(std::span<const float> interleaved, std::uint16_t channels) {
    if (channels < 2) return {interleaved.begin(), interleaved.end()};
    std::size_t frames = interleaved.size() / channels;
    std::vector<float> mono(frames);
    const float* p = interleaved.data();
    const auto c = static_cast<float>(channels);
    for (std::size_t k = 0; k < frames; ++k, p += channels) {
        float sum = 0.0f;
        for (std::uint16_t ch = 0; ch < channels; ++ch) sum += p[ch];
        mono[k] = sum / c;
    }
    return mono;
}

namespace {

// Float-to-unsigned conversion that saturates (and maps NaN to 0) instead of being undefined.
std::size_t saturating_count(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(x);
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t rate) {
    if (rate == kTargetRate || rate == 0) return {mono.begin(), mono.end()};
    const std::size_t m = mono.size();
    const double ratio = static_cast<double>(rate) / static_cast<double>(kTargetRate);
    const std::size_t count = saturating_count(std::ceil(static_cast<double>(m) / ratio));
    std::vector<float> out(count);
    for (std::size_t j = 0; j < count; ++j) {
        const double pos = static_cast<double>(j) * ratio;
        const std::size_t i = saturating_count(std::floor(pos));
        if (i + 1 < m) {
            const auto f = static_cast<float>(pos - static_cast<double>(i));
            out[j] = mono[i] * (1.0f - f) + mono[i + 1] * f;
        } else {
            out[j] = mono[std::min(i, m - 1)];
        }
    }
    return out;
}

std::vector<std::int32_t> to_pcm16(std::span<const float> samples) {
    std::vector<std::int32_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = samples[i];
        if (std::isnan(x)) continue;  // stays 0
        const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
        out[i] = static_cast<std::int32_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    return out;
}

}  // namespace velmora_desktop::audio
