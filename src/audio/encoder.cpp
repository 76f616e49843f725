#include "audio/encoder.h"

#include <algorithm>
#include <cmath>

#include "audio/signal.h"

namespace velmora_desktop::audio {

namespace {

// Values handled per step, so that a whole recording added at once (a recorder without a worker)
// needs no temporaries of its size.
constexpr std::size_t kStep = 1u << 16;

}  // namespace

RecordingEncoder::RecordingEncoder(std::uint32_t rate, std::uint16_t channels, EncodedSink sink)
    : rate_(rate),
      channels_(channels),
      ratio_(resampling_is_identity(rate) ? 1.0 : resample_ratio(rate)),
      flac_(0, std::move(sink)) {}

float RecordingEncoder::rms() const {
    if (n_ == 0) return 0.0f;
    return std::sqrt(sum_squares_ / static_cast<float>(n_));
}

void RecordingEncoder::add(std::span<const float> in) {
    n_ += in.size();
    sum_squares_ = add_squares(in, sum_squares_);
    if (channels_ < 2) {
        for (std::size_t at = 0; at < in.size(); at += kStep)
            add_mono(in.subspan(at, std::min(kStep, in.size() - at)));
        return;
    }
    if (!partial_frame_.empty()) {
        const std::size_t take = std::min<std::size_t>(channels_ - partial_frame_.size(), in.size());
        partial_frame_.insert(partial_frame_.end(), in.begin(),
                              in.begin() + static_cast<std::ptrdiff_t>(take));
        in = in.subspan(take);
        if (partial_frame_.size() < channels_) return;
        add_frames(partial_frame_);
        partial_frame_.clear();
    }
    const std::size_t whole = in.size() / channels_ * channels_;
    add_frames(in.first(whole));
    partial_frame_.assign(in.begin() + static_cast<std::ptrdiff_t>(whole), in.end());
}

void RecordingEncoder::add_frames(std::span<const float> in) {
    const std::size_t step = kStep / channels_ * channels_;
    for (std::size_t at = 0; at < in.size(); at += step) {
        const std::size_t values = std::min(step, in.size() - at);
        mono_.resize(values / channels_);
        downmix_frames(in.data() + at, mono_.size(), channels_, mono_.data());
        add_mono(mono_);
    }
}

void RecordingEncoder::add_mono(std::span<const float> mono) {
    if (resampling_is_identity(rate_)) {
        next_out_ += mono.size();
        add_16k(mono);
        return;
    }
    if (mono.empty()) return;
    window_.insert(window_.end(), mono.begin(), mono.end());
    const std::size_t m = window_start_ + window_.size();
    // Output j is final once its right neighbour has arrived: left_neighbour(j) + 1 < m. Positions
    // grow with j, so the first output still waiting is found next to an estimate.
    std::size_t last = std::max(next_out_, static_cast<std::size_t>(static_cast<double>(m - 1) / ratio_));
    while (last > next_out_ && left_neighbour(last - 1, ratio_) + 1 >= m) --last;
    while (left_neighbour(last, ratio_) + 1 < m) ++last;
    emit(last, m);
    // Keep what the waiting outputs read, and the last sample for the end rule.
    const std::size_t keep_from = std::min(left_neighbour(next_out_, ratio_), m - 1);
    if (keep_from > window_start_) {
        window_.erase(window_.begin(),
                      window_.begin() + static_cast<std::ptrdiff_t>(keep_from - window_start_));
        window_start_ = keep_from;
    }
}

void RecordingEncoder::emit(std::size_t last, std::size_t m) {
    if (last <= next_out_) return;
    resampled_.resize(last - next_out_);
    resample_range(window_, window_start_, m, ratio_, next_out_, last, resampled_.data());
    next_out_ = last;
    add_16k(resampled_);
}

void RecordingEncoder::add_16k(std::span<const float> resampled) {
    pcm_.resize(resampled.size());
    to_pcm16(resampled, pcm_.data());
    flac_.add(pcm_);
}

std::size_t RecordingEncoder::end_input() {
    partial_frame_.clear();  // an incomplete last frame is dropped
    if (resampling_is_identity(rate_)) return next_out_;
    const std::size_t m = window_start_ + window_.size();
    emit(resampled_count(m, ratio_), m);
    window_.clear();
    return next_out_;
}

FlacResult RecordingEncoder::finish() { return flac_.finish(); }

}  // namespace velmora_desktop::audio
