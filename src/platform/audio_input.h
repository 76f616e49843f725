#pragma once
// Microphone input: the default input device, its default configuration and a capture stream.
// Linux: PulseAudio (libpulse, threaded main loop; also serves PipeWire); macOS: CoreAudio.
// Every call returns within a bounded time, also when the sound system is missing or hung.
// Call from one thread at a time (the session's command thread); the stream's callbacks run on
// the sound system's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora_desktop::platform::audio_input {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64, ALaw, ULaw };

// The short name used in log lines and error texts ("I16", "F32", ...).
const char* format_name(SampleFormat format);
// Bytes per sample, 0 for a format that has no fixed width here.
std::size_t format_bytes(SampleFormat format);

struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

struct InputDevice {
    std::string id;                     // the sound system's own name for the device
    std::optional<std::string> name;    // display name; absent when it cannot be read
    std::optional<InputConfig> config;  // default input configuration; absent when unreadable
    std::string config_error;           // the sound system's text when config is absent
};

// A connection to the sound system. Opaque; shared by the streams built on it.
struct Host;

// Connects to the sound system; null when there is none (no server, refused, timed out).
std::shared_ptr<Host> default_host();

// The default input device; empty when the host has none.
std::optional<InputDevice> default_input_device(Host& host);

// One delivered buffer of `count` interleaved samples in the stream's format, aligned for it.
// Runs on the sound system's thread.
using DataFn = std::function<void(const void* samples, std::size_t count)>;
// A runtime failure of the stream (lost device, lost server), with the sound system's text.
// Runs on the sound system's thread, at most once per stream.
using ErrorFn = std::function<void(const std::string& text)>;

struct Stream;
struct StreamDeleter {
    void operator()(Stream* stream) const;  // stops capture and frees the device
};
using StreamPtr = std::unique_ptr<Stream, StreamDeleter>;

struct BuildResult {
    StreamPtr stream;   // null on failure
    std::string error;  // the sound system's text on failure
};

// Builds a paused input stream on the device. The stream keeps the host alive.
BuildResult build_input_stream(std::shared_ptr<Host> host, const InputDevice& device,
                               const InputConfig& config, DataFn on_data, ErrorFn on_error);

// Starts and pauses delivery; each returns the failure text, if any.
std::optional<std::string> play(Stream& stream);
std::optional<std::string> pause(Stream& stream);

}  // namespace velmora_desktop::platform::audio_input
