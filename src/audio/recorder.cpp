#include "audio/recorder.h"

#include <exception>

#include "audio/capture.h"
#include "audio/encode_worker.h"
#include "base/log.h"

namespace velmora_desktop::audio {

namespace ai = platform::audio_input;

namespace {

struct DefaultInput {
    std::shared_ptr<ai::Host> host;
    std::optional<ai::InputDevice> device;
};

// The host and its default input device; no device when either is missing.
DefaultInput find_default_input() {
    DefaultInput found{ai::default_host(), std::nullopt};
    if (found.host) found.device = ai::default_input_device(*found.host);
    return found;
}

}  // namespace

void EncodeWorkerDeleter::operator()(EncodeWorker* worker) const { delete worker; }

NewRecorder new_recorder() {
    DefaultInput input = find_default_input();
    if (!input.device) return {nullptr, kNoInputDevice};
    const ai::InputDevice& device = *input.device;
    if (!device.config) return {nullptr, device.config_error};
    const ai::InputConfig& config = *device.config;
    log::audio().info("Audio device: {} ({}Hz, {} ch, {})", device.name.value_or(""), config.sample_rate,
                      config.channels, ai::format_name(config.format));
    auto recorder = std::make_unique<AudioRecorder>();
    recorder->sample_rate = config.sample_rate;
    recorder->channels = config.channels;
    return {std::move(recorder), {}};
}

std::optional<std::string> start(AudioRecorder& recorder) {
    // The device is looked up again: the stream follows what the device offers now.
    DefaultInput input = find_default_input();
    if (!input.device) return kNoInputDevice;
    if (!input.device->config) return input.device->config_error;
    const ai::InputConfig config = *input.device->config;

    SampleLimit limit{static_cast<std::size_t>(config.sample_rate) * config.channels * recorder.max_seconds,
                      recorder.on_full};
    ai::DataFn on_data = capture_callback(config.format, recorder.samples, recorder.level, std::move(limit));
    if (!on_data) return std::string("Unsupported sample format: ") + ai::format_name(config.format);
    ai::ErrorFn on_error = [](const std::string& text) {
        log::audio().error("Audio stream error: {}", text);
    };

    ai::BuildResult built =
        ai::build_input_stream(input.host, *input.device, config, std::move(on_data), std::move(on_error));
    if (!built.stream) return built.error;
    if (auto failed = ai::play(*built.stream)) return failed;  // the stream is dropped on return
    recorder.stream = std::move(built.stream);
    // The samples are in the stream's layout; should the default device have changed since
    // new_recorder, reading them with the old rate or channel count would garble the recording.
    recorder.sample_rate = config.sample_rate;
    recorder.channels = config.channels;
    log::audio().info("Recording started");
    try {
        recorder.worker.reset(
            new EncodeWorker(recorder.samples, config.sample_rate, config.channels, recorder.on_encoded));
    } catch (const std::exception& e) {
        // The recording goes on; finish encodes it all after the stop, as it would without a worker.
        log::audio().warn("Could not start encoding while recording: {}", e.what());
    }
    return std::nullopt;
}

void release_mic(AudioRecorder& recorder) {
    ai::StreamPtr stream = std::move(recorder.stream);
    if (!stream) return;
    (void)ai::pause(*stream);  // a failure changes nothing: the stream is dropped all the same
    stream.reset();
    log::audio().info("Microphone released");
}

}  // namespace velmora_desktop::audio
