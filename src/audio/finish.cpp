// finish: the captured samples become a 16 kHz mono FLAC file.
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "audio/encode_worker.h"
#include "audio/encoder.h"
#include "audio/recorder.h"
#include "audio/signal.h"
#include "base/log.h"

namespace velmora_desktop::audio {

namespace {

// `encoder` holds what the worker encoded while recording; without one, everything is encoded here.
Finished finish_samples(const std::vector<float>& samples, std::uint32_t rate, std::uint16_t channels,
                        std::optional<RecordingEncoder> encoder) {
    const std::size_t n = samples.size();
    log::audio().info("Recording stopped: {} samples ({:.1f}s)", n,
                      static_cast<double>(n) / static_cast<double>(rate) / static_cast<double>(channels));
    if (n == 0) return {{}, "No audio recorded"};

    if (!encoder || encoder->samples() > n) encoder.emplace(rate, channels);
    encoder->add(std::span(samples).subspan(encoder->samples()));  // what arrived after its last visit

    const float level = encoder->rms();
    if (is_silent(level)) {
        log::audio().info("Recording was silent (RMS: {:.4f}), aborting transcription.", level);
        return {{}, "SILENT_RECORDING"};
    }

    const std::size_t resampled = encoder->end_input();
    log::audio().info("Audio prepared: {}ch {}Hz → 1ch 16kHz ({} → {} samples)", channels, rate, n,
                      resampled);

    FlacResult flac = encoder->finish();
    if (!flac.ok()) return {{}, flac.error};

    const double wav_estimate = static_cast<double>(n) * 2.0 + 44.0;
    const double reduction = (1.0 - static_cast<double>(flac.bytes.size()) / wav_estimate) * 100.0;
    log::audio().info("FLAC encoded: {} bytes (raw WAV would be ~{} bytes, {:.0f}% reduction)",
                      flac.bytes.size(), n * 2 + 44, reduction);
    return {std::move(flac.bytes), {}};
}

// Lets go of the samples on a thread of their own: returning a long recording's memory to the
// system takes milliseconds (~1 ms a minute of 48 kHz stereo), which the key release should not
// wait for. Where no thread can be started they are freed here.
void free_in_background(std::shared_ptr<SampleList> samples) {
    try {
        std::thread([list = std::move(samples)]() mutable { list.reset(); }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace

Finished finish(AudioRecorder recorder) {
    release_mic(recorder);
    // Nothing is appended any more: the worker encodes the rest and hands its encoder over.
    std::optional<RecordingEncoder> encoder;
    if (recorder.worker) {
        encoder = stop_encode_worker(*recorder.worker);
        recorder.worker.reset();
    }
    Finished finished = recorder.samples->with([&](const std::vector<float>& samples) {
        return finish_samples(samples, recorder.sample_rate, recorder.channels, std::move(encoder));
    });
    free_in_background(std::move(recorder.samples));
    return finished;
}

}  // namespace velmora_desktop::audio
