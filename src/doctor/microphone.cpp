// Microphone: the default input opens and delivers samples within a short listen, judged with the
// recorder's own silence rule, so "silence" here means a recording would be refused as silent.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "audio/capture.h"
#include "audio/signal.h"
#include "doctor/checks.h"
#include "platform/audio_input.h"

namespace velmora_desktop::doctor {
namespace ai = platform::audio_input;
namespace {

// Length of sound to collect, turned into a number of samples below.
constexpr auto kListen = std::chrono::milliseconds(300);
// Extra time for a device that is slow to start. It is added to kListen, so the wait lasts 1300 ms
// at most.
constexpr auto kFirstSamples = std::chrono::milliseconds(1000);
const char* kName = "microphone";

// Gives for example "Mic" (input1, 48000 Hz, 2 ch). The id stands in for a missing name, and rate
// and channels are left out when the configuration could not be read.
std::string describe(const ai::InputDevice& device) {
    std::string text = "\"" + device.name.value_or(device.id) + "\" (" + device.id;
    if (device.config)
        text += ", " + std::to_string(device.config->sample_rate) + " Hz, " + std::to_string(device.config->channels) +
                " ch";
    return text + ")";
}

}  // namespace

// Walks from sound server to device, format, stream and samples, returning at the first step that
// fails with advice for that step. Only a stream that delivered something is judged by its
// loudness.
Check check_microphone() {
    auto host = ai::default_host();
    if (!host)
        return failure(kName, "no sound server answers",
                       "Start your session's sound server (PulseAudio, or PipeWire with pipewire-pulse) and "
                       "run the check again.");
    auto device = ai::default_input_device(*host);
    if (!device)
        return failure(kName, "the sound server has no default input",
                       "Connect or enable a microphone and choose it as the input device in your sound settings.");
    // Everything below dereferences the config, so a device without one has to end here.
    if (!device->config)
        return failure(kName, "the default input " + describe(*device) + " cannot be read: " + device->config_error,
                       "Choose another input device in your sound settings.");

    auto samples = std::make_shared<audio::SampleList>();
    auto level = std::make_shared<audio::LevelCell>();
    // Empty when the sample format has no converter. The callback fills `samples`, which is read
    // at the end; `level` is needed to build it but is not read here.
    auto convert = audio::capture_callback(device->config->format, samples, level);
    if (!convert)
        return failure(kName,
                       describe(*device) + " delivers " + ai::format_name(device->config->format) +
                           " samples, which Velmora cannot read",
                       "Choose another input device, or set the input to 16-bit or float samples in your sound "
                       "settings.");

    // Counts samples over all channels: 48000 Hz with 2 channels gives 48000 * 2 * 300 / 1000 =
    // 28800. Dividing last keeps the integer arithmetic from rounding early.
    const std::size_t wanted = static_cast<std::size_t>(device->config->sample_rate) * device->config->channels *
                               static_cast<std::size_t>(kListen.count()) / 1000;
    // The callbacks refer to these four by reference, so they are declared before `built`: on an
    // early return the stream is destroyed first, while they still exist.
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t count = 0;
    std::string stream_error;
    // Converts before taking the lock, so the mutex is held only for the counter, and the samples
    // are already stored when the raised count wakes the waiter.
    auto on_data = [&, convert](const void* data, std::size_t n) {
        convert(data, n);
        std::lock_guard lock(mutex);
        count += n;
        arrived.notify_all();
    };
    auto on_error = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        stream_error = text;
        arrived.notify_all();
    };
    auto built = ai::build_input_stream(host, *device, *device->config, on_data, on_error);
    if (!built.stream)
        return failure(kName, describe(*device) + " does not open: " + built.error,
                       "Close programs that hold the microphone exclusively, or choose another input device in your "
                       "sound settings.");
    if (auto error = ai::play(*built.stream))
        return failure(kName, describe(*device) + " does not start: " + *error,
                       "Choose another input device in your sound settings.");
    bool enough = false;
    {
        std::unique_lock lock(mutex);
        // An error also satisfies the predicate, which ends the wait at once instead of after the
        // full time; the second test then tells it from success. Samples that came in before the
        // wait began count too, as the predicate is checked first.
        enough = arrived.wait_for(lock, kFirstSamples + kListen,
                                  [&] { return count >= wanted || !stream_error.empty(); }) &&
                 stream_error.empty();
    }
    built.stream.reset();  // frees the device; no callback runs after this
    // Read without the mutex, which relies on the reset above having ended the callbacks. An error
    // that came in after the wait is reported as well.
    if (!stream_error.empty())
        return failure(kName, describe(*device) + " stopped: " + stream_error,
                       "Check that the microphone is still connected and enabled in your sound settings.");
    // Too few samples are still good enough to judge: 5000 of 28800 go on to the loudness test,
    // and only none at all is a failure.
    if (!enough && count == 0)
        return failure(kName, describe(*device) + " opens but delivers no samples",
                       "Check in your sound settings that the input is not suspended, or choose another one.");

    float loudness = 0;
    samples->with([&](const std::vector<float>& s) { loudness = audio::rms(s); });
    char db[32];
    // A loudness of 0.1 gives 20 * log10(0.1) = -20 dBFS. Zero has no finite logarithm, so -120 is
    // shown for it.
    std::snprintf(db, sizeof db, "%.0f dBFS", loudness > 0 ? 20 * std::log10(loudness) : -120.0);
    // A quiet room looks the same as a muted input, hence a warning and not a failure.
    if (audio::is_silent(loudness))
        return warning(kName, describe(*device) + " opens but delivered only silence (" + db + ")",
                       "If you were speaking, unmute the input or raise its volume in your sound settings.");
    return ok(kName, describe(*device) + " opens and delivers sound (" + db + ")");
}

}  // namespace velmora_desktop::doctor
