#pragma once
// finish's pipeline run piece by piece while a recording is captured: silence sum, downmix,
// resampling to 16 kHz, 16-bit conversion and FLAC. Whatever the pieces, the result is the
// whole-buffer functions' (rms, downmix, resample_to_16k, to_pcm16, encode_flac) to the bit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/flac.h"

namespace velmora_desktop::audio {

// One recording's encoder. Not thread-safe: one thread at a time (the recorder's encode worker
// while recording, then finish).
class RecordingEncoder {
public:
    // `sink` receives the FLAC bytes as they are made (flac.h).
    RecordingEncoder(std::uint32_t rate, std::uint16_t channels, EncodedSink sink = {});

    // The next interleaved samples in delivery order; a piece may end inside a frame.
    void add(std::span<const float> interleaved);

    std::size_t samples() const { return n_; }  // interleaved values added so far
    // Root mean square of everything added, all channels together (rms() of the whole list).
    float rms() const;

    // No more input: applies the resampler's end rule and returns the 16 kHz sample count.
    std::size_t end_input();
    // The FLAC file of everything added, or the first encoder failure. After end_input; once.
    FlacResult finish();

private:
    void add_frames(std::span<const float> interleaved);  // whole frames only
    void add_mono(std::span<const float> mono);
    void emit(std::size_t last, std::size_t m);  // resampled outputs up to `last`, signal length m
    void add_16k(std::span<const float> resampled);

    std::uint32_t rate_;
    std::uint16_t channels_;
    double ratio_;
    std::size_t n_ = 0;
    float sum_squares_ = 0.0f;
    std::vector<float> partial_frame_;  // the values of a frame the last piece cut off
    // The mono samples the resampler still needs: those from index window_start_ on.
    std::vector<float> window_;
    std::size_t window_start_ = 0;
    std::size_t next_out_ = 0;  // index of the next 16 kHz sample
    std::vector<float> mono_, resampled_;
    std::vector<std::int32_t> pcm_;
    FlacStream flac_;
};

}  // namespace velmora_desktop::audio
