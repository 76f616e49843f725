#pragma once
// The thread that encodes a recording while it is captured, so that finish after the key release
// pays only for the last moments. The capture callback stays as light as it was: the worker wakes
// every kEncodePeriod, copies what arrived since its last visit out of the sample list (holding the
// list's lock only for the copy) and adds it to its RecordingEncoder.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/encoder.h"
#include "audio/samples.h"

namespace velmora_desktop::audio {

inline constexpr std::chrono::milliseconds kEncodePeriod{100};

struct EncodeWorker {
    // Starts the thread. Throws std::system_error when no thread can be started.
    EncodeWorker(std::shared_ptr<SampleList> samples, std::uint32_t rate, std::uint16_t channels,
                 EncodedSink sink = {});
    // Ends the thread without waiting for the rest of the samples (a recording dropped unfinished).
    ~EncodeWorker();
    EncodeWorker(const EncodeWorker&) = delete;
    EncodeWorker& operator=(const EncodeWorker&) = delete;

    enum class Mode { Running, CatchUpAndStop, Abandon };
    std::shared_ptr<SampleList> samples;
    RecordingEncoder encoder;  // the thread's until it has ended
    std::mutex mutex;
    std::condition_variable wake;
    Mode mode = Mode::Running;            // under `mutex`
    bool failed = false;                  // the encoder threw (out of memory): its state is not to be used
    std::atomic<std::size_t> encoded{0};  // values added to the encoder so far (progress, for tests)
    std::thread thread;
};

// Wakes the worker to encode everything the list holds now, waits for its thread to end and hands
// over its encoder; nothing when it failed. Call once nothing is appended any more (the stream is
// gone), on the thread that owns the recorder; the worker is then only to be dropped.
std::optional<RecordingEncoder> stop_encode_worker(EncodeWorker& worker);

}  // namespace velmora_desktop::audio
