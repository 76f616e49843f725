#pragma once
// One recording in memory: every captured sample, the level of the last buffer, the input stream.
// new_recorder, start and release_mic run on the session's command thread; the stream's callbacks
// on the sound system's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/flac.h"
#include "audio/samples.h"
#include "base/wire.h"
#include "platform/audio_input.h"

namespace velmora_desktop::audio {

// Longest recording kept unless configured otherwise: 10 minutes (48 kHz stereo floats grow by
// about 22 MiB a minute, so an unbounded one would take ~1.3 GiB an hour).
inline constexpr std::uint32_t kDefaultMaxSeconds = 600;

// The thread that encodes a recording while it is captured (encode_worker.h).
struct EncodeWorker;
struct EncodeWorkerDeleter {
    void operator()(
        EncodeWorker* worker) const;  // ends the thread without waiting for the rest (recorder.cpp)
};
using EncodeWorkerPtr = std::unique_ptr<EncodeWorker, EncodeWorkerDeleter>;

struct AudioRecorder {
    std::shared_ptr<SampleList> samples = std::make_shared<SampleList>();
    std::shared_ptr<LevelCell> level = std::make_shared<LevelCell>();
    platform::audio_input::StreamPtr stream;  // present from start until release_mic
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    // Set before start: audio past `max_seconds` is dropped and `on_full` runs once (on the sound
    // system's thread); what was captured until then stays and is finished as usual.
    std::uint32_t max_seconds = kDefaultMaxSeconds;
    std::function<void()> on_full;
    // Set before start: receives the FLAC bytes as the encode worker makes them (a live upload).
    // Without a worker (it could not start) nothing is passed on.
    EncodedSink on_encoded;
    // From start until finish: encodes the samples as they arrive. Absent for a recorder whose
    // samples were placed without a stream; finish then encodes them all.
    EncodeWorkerPtr worker;
};

inline constexpr const char* kNoInputDevice = "No input device available";

struct NewRecorder {
    std::unique_ptr<AudioRecorder> recorder;  // null on failure
    std::string error;
};

// Reads the default input device's configuration into a new, idle recorder.
NewRecorder new_recorder();

// Opens the default input device and starts capturing. Returns the failure text, if any; no
// stream stays open after a failure.
std::optional<std::string> start(AudioRecorder& recorder);

// Stops capture and frees the device; harmless when already released.
void release_mic(AudioRecorder& recorder);

struct Finished {
    Bytes flac;
    std::string error;
    bool ok() const { return error.empty(); }
};

// Releases the microphone, checks for silence, downmixes, resamples to 16 kHz and encodes FLAC.
// With a worker, all of that but the last moments has been done while recording.
Finished finish(AudioRecorder recorder);

}  // namespace velmora_desktop::audio
