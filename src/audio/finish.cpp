// finish: the captured samples become a 16 kHz mono FLAC file.
#include <optional>
#include <span>

#include "audio/encode_worker.h"
#include "audio/encoder.h"
#include "audio/recorder.h"
#include "audio/signal.h"
#include "base/log.h"

namespace velmora_desktop::audio {

Finished finish(AudioRecorder recorder) {
    release_mic(recorder);
    const std::uint32_t rate = recorder.sample_rate;
    const std::uint16_t channels = recorder.channels;
    // Nothing is appended any more: the worker encodes the rest and hands its encoder over.
    std::optional<RecordingEncoder> encoder;
    if (recorder.worker) encoder = stop_encode_worker(std::move(recorder.worker));

    auto lock = recorder.samples->lock();
    const std::vector<float>& samples = recorder.samples->unsafe_ref();
    const std::size_t n = samples.size();

    log::audio().info("Recording stopped: {} samples ({:.1f}s)", n,
                      static_cast<double>(n) / static_cast<double>(rate) / static_cast<double>(channels));
    if (n == 0) return {{}, "No audio recorded"};

    // Without a worker (or after it failed) the encoder starts here and takes the whole recording.
    if (!encoder || encoder->samples() > n) encoder.emplace(rate, channels);
    encoder->add(std::span(samples).subspan(encoder->samples()));

    const float level = encoder->rms();
    if (is_silent(level)) {
        log::audio().info("Recording was silent (RMS: {:.4f}), aborting transcription.", level);
        return {{}, "SILENT_RECORDING"};
    }

    const std::size_t resampled = encoder->end_input();
    log::audio().info("Audio prepared: {}ch {}Hz → 1ch 16kHz ({} → {} samples)", channels, rate, n, resampled);

    FlacResult flac = encoder->finish();
    if (!flac.ok()) return {{}, flac.error};

    const double wav_estimate = static_cast<double>(n) * 2.0 + 44.0;
    const double reduction = (1.0 - static_cast<double>(flac.bytes.size()) / wav_estimate) * 100.0;
    log::audio().info("FLAC encoded: {} bytes (raw WAV would be ~{} bytes, {:.0f}% reduction)",
                      flac.bytes.size(), n * 2 + 44, reduction);
    return {std::move(flac.bytes), {}};
}

}  // namespace velmora_desktop::audio
