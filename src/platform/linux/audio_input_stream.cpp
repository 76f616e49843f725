// PulseAudio record stream: built corked, uncorked by play, corked by pause, disconnected on drop.
#include <cstdint>
#include <vector>

#include "platform/linux/audio_input_pulse.h"

namespace velmora_desktop::platform::audio_input {

struct Stream {
    std::shared_ptr<Host> host;
    pa_stream* pa = nullptr;
    std::size_t sample_bytes = 0;
    DataFn on_data;
    ErrorFn on_error;
    bool established = false;
    bool reported = false;
    std::vector<std::uint8_t> partial;  // bytes of a sample split across deliveries
    std::vector<std::uint8_t> staging;  // whole samples copied for alignment

    // Loop thread, lock held.
    void report(const std::string& text) {
        if (reported || !on_error) return;
        reported = true;
        on_error(text);
    }

    // Hands over whole, aligned samples; a split sample waits for the rest of its bytes.
    void deliver(const std::uint8_t* bytes, std::size_t size) {
        if (partial.empty() && size % sample_bytes == 0 &&
            reinterpret_cast<std::uintptr_t>(bytes) % sample_bytes == 0) {
            on_data(bytes, size / sample_bytes);
            return;
        }
        partial.insert(partial.end(), bytes, bytes + size);
        std::size_t whole = partial.size() / sample_bytes * sample_bytes;
        if (whole == 0) return;
        staging.assign(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(whole));
        partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(whole));
        on_data(staging.data(), whole / sample_bytes);
    }
};

namespace {

// Capture buffers of 20 ms: the level stays fresher than the emitter's 33 ms period and the
// first sample arrives early (the server's default fragment for record streams is two seconds).
// Measured against 5 and 10 ms: those were slower to the first sample here and cost more CPU.
constexpr pa_usec_t kFragmentUsec = 20'000;

std::optional<pa_sample_format_t> to_pulse(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return PA_SAMPLE_S16NE;
        case SampleFormat::F32:
            return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::I32:
            return PA_SAMPLE_S32NE;
        case SampleFormat::U8:
            return PA_SAMPLE_U8;
        default:
            return std::nullopt;
    }
}

void on_stream_state(pa_stream* pa, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    pa_stream_state_t state = pa_stream_get_state(pa);
    if (state == PA_STREAM_READY) stream->established = true;
    if (state == PA_STREAM_FAILED && stream->established)
        stream->report(pa_strerror(pa_context_errno(pa_stream_get_context(pa))));
    pa_threaded_mainloop_signal(stream->host->loop, 0);
}

void on_stream_read(pa_stream* pa, std::size_t, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    while (pa_stream_readable_size(pa) > 0) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(pa, &data, &size) < 0) {
            stream->report(pa_strerror(pa_context_errno(pa_stream_get_context(pa))));
            return;
        }
        if (size == 0) return;  // nothing queued after all; must not drop
        // A hole (data == nullptr) is audio the server never had: skip it.
        if (data) stream->deliver(static_cast<const std::uint8_t*>(data), size);
        pa_stream_drop(pa);
    }
}

void on_state_signal(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

struct CorkResult {
    pa_threaded_mainloop* loop;
    bool success = false;
};

void on_cork(pa_stream*, int success, void* userdata) {
    auto* r = static_cast<CorkResult*>(userdata);
    r->success = success != 0;
    pa_threaded_mainloop_signal(r->loop, 0);
}

std::optional<std::string> cork(Stream& stream, bool paused) {
    Host& host = *stream.host;
    LoopLock lock(host.loop);
    if (pa_stream_get_state(stream.pa) != PA_STREAM_READY) return last_error(host);
    CorkResult result{host.loop};
    bool done = wait_operation(host, pa_stream_cork(stream.pa, paused ? 1 : 0, on_cork, &result));
    if (!done || !result.success) return last_error(host);
    return std::nullopt;
}

}  // namespace

void StreamDeleter::operator()(Stream* stream) const {
    std::shared_ptr<Host> host = stream->host;
    {
        LoopLock lock(host->loop);
        host->on_lost = nullptr;
        pa_stream_set_read_callback(stream->pa, nullptr, nullptr);
        pa_stream_set_state_callback(stream->pa, on_state_signal, host->loop);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream->pa)) && pa_stream_disconnect(stream->pa) == 0) {
            // The server confirms the disconnect once the device is free; wait for that (bounded),
            // so the microphone is released when this returns.
            pa_stream* pa = stream->pa;
            wait_until(*host, [pa] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(pa)); });
        }
        pa_stream_set_state_callback(stream->pa, nullptr, nullptr);
        pa_stream_unref(stream->pa);
    }
    delete stream;
    // Dropping the last handle on the host closes the connection, which frees the device.
}

BuildResult build_input_stream(std::shared_ptr<Host> host, const InputDevice& device,
                               const InputConfig& config, DataFn on_data, ErrorFn on_error) {
    auto format = to_pulse(config.format);
    if (!format) return {nullptr, std::string("Sample format not supported: ") + format_name(config.format)};
    pa_sample_spec sample_spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_spec))
        return {nullptr, pa_strerror(PA_ERR_INVALID)};

    StreamPtr stream;
    // Runs under the loop lock; a half-built stream is dropped after the lock is released.
    std::string error = [&]() -> std::string {
        LoopLock lock(host->loop);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(host->context))) return last_error(*host);
        pa_stream* pa = pa_stream_new(host->context, "Dictation", &sample_spec, nullptr);
        if (!pa) return last_error(*host);
        auto* raw = new Stream{
            host, pa, pa_sample_size(&sample_spec), std::move(on_data), std::move(on_error), false, false, {}, {}};
        stream.reset(raw);
        pa_stream_set_state_callback(pa, on_stream_state, raw);
        pa_stream_set_read_callback(pa, on_stream_read, raw);

        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sample_spec));
        // Corked until play; a lost device ends the stream instead of moving it elsewhere.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(pa, device.id.c_str(), &attr, flags) < 0) return last_error(*host);
        bool settled = wait_until(*host, [pa] {
            pa_stream_state_t s = pa_stream_get_state(pa);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!settled || pa_stream_get_state(pa) != PA_STREAM_READY) return last_error(*host);
        host->on_lost = [raw](const std::string& text) { raw->report(text); };
        return {};
    }();
    if (!error.empty()) {
        stream.reset();
        return {nullptr, error};
    }
    return {std::move(stream), {}};
}

std::optional<std::string> play(Stream& stream) { return cork(stream, false); }
std::optional<std::string> pause(Stream& stream) { return cork(stream, true); }

}  // namespace velmora_desktop::platform::audio_input
