// PulseAudio connection and default-source query.
#include <pulse/rtclock.h>

#include "platform/linux/audio_input_pulse.h"

namespace velmora_desktop::platform::audio_input {

namespace {

// Both byte orders of a format give one value, since build_input_stream asks for multi-byte
// samples in native order whatever the source uses. Packed 24-bit samples and those in 32-bit
// words both become I24. A format not listed gives none, which on_source_info turns into a
// config_error.
std::optional<SampleFormat> from_pulse(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8:
            return SampleFormat::U8;
        case PA_SAMPLE_ALAW:
            return SampleFormat::ALaw;
        case PA_SAMPLE_ULAW:
            return SampleFormat::ULaw;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return SampleFormat::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return SampleFormat::F32;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            return SampleFormat::I32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return SampleFormat::I24;
        default:
            return std::nullopt;
    }
}

// Lives on the stack of wait_until, which frees the time event before it returns, so on_timer
// never runs with a dangling pointer.
struct Timer {
    pa_threaded_mainloop* loop;
    bool expired = false;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* timer = static_cast<Timer*>(userdata);
    timer->expired = true;
    pa_threaded_mainloop_signal(timer->loop, 0);
}

// Runs with the loop lock held. `ready` stays set once the connection has been up, so a failure
// before that point is not told to on_lost; default_host notices it through its own wait.
void on_context_state(pa_context* context, void* userdata) {
    auto* host = static_cast<Host*>(userdata);
    pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) host->ready = true;
    if (host->ready && !PA_CONTEXT_IS_GOOD(state) && host->on_lost) {
        // Moved out and cleared before the call, so a second bad state finds no receiver and the
        // loss is told once.
        auto lost = std::move(host->on_lost);
        host->on_lost = nullptr;
        lost(pa_strerror(pa_context_errno(context)));
    }
    pa_threaded_mainloop_signal(host->loop, 0);
}

struct ServerQuery {
    pa_threaded_mainloop* loop;
    std::optional<std::string> default_source;
};

// A failed query brings a null info. That and an empty name both leave default_source unset, which
// default_input_device takes as no microphone.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<ServerQuery*>(userdata);
    if (info && info->default_source_name && *info->default_source_name)
        q->default_source = info->default_source_name;
    pa_threaded_mainloop_signal(q->loop, 0);
}

struct SourceQuery {
    pa_threaded_mainloop* loop;
    std::optional<InputDevice> device;
};

// Called with the source's info, then once more with eol set and no info. A failed lookup brings
// only a call without info, so `device` stays empty.
void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* q = static_cast<SourceQuery*>(userdata);
    if (info && eol == 0) {
        InputDevice d;
        d.id = info->name ? info->name : "";
        if (info->description) d.name = std::string(info->description);
        auto format = from_pulse(info->sample_spec.format);
        // A source whose format cannot be used is still returned, with the reason in config_error
        // instead of a config.
        if (format && pa_sample_spec_valid(&info->sample_spec)) {
            d.config = InputConfig{info->sample_spec.rate, info->sample_spec.channels, *format};
        } else {
            d.config_error = std::string("Invalid sample specification: ") +
                             pa_sample_format_to_string(info->sample_spec.format);
        }
        q->device = std::move(d);
    }
    pa_threaded_mainloop_signal(q->loop, 0);
}

}  // namespace

// The callback is cleared before the disconnect, which would otherwise call on_context_state on a
// host being destroyed. The lock must be released before the stop, because the loop thread needs
// it to finish and be joined.
Host::~Host() {
    if (!loop) return;
    if (context) {
        {
            LoopLock lock(loop);
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
    pa_threaded_mainloop_stop(loop);  // joins the loop thread (a no-op when it never started)
    pa_threaded_mainloop_free(loop);
}

// Tests done() before the first wait, so a change that came before the call is not missed. Each
// signal only prompts a new test; the callbacks need not say what changed. The deadline is in
// microseconds: 2000 ms * 1000 = 2,000,000.
bool wait_until(Host& host, const std::function<bool()>& done) {
    if (done()) return true;
    Timer timer{host.loop};
    pa_time_event* event = pa_context_rttime_new(
        host.context, pa_rtclock_now() + static_cast<pa_usec_t>(kServerTimeout.count()) * 1000, on_timer,
        &timer);
    // Without a timer the wait would have no bound, so it does not wait at all.
    if (!event) return done();
    while (!done() && !timer.expired && PA_CONTEXT_IS_GOOD(pa_context_get_state(host.context)))
        pa_threaded_mainloop_wait(host.loop);
    pa_threaded_mainloop_get_api(host.loop)->time_free(event);
    return done();
}

bool wait_operation(Host& host, pa_operation* op) {
    if (!op) return false;
    bool finished = wait_until(host, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // After a cancel the operation's callback can no longer run, which matters because its
    // userdata is a query or result on the caller's stack.
    if (!finished) pa_operation_cancel(op);
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

std::string last_error(const Host& host) {
    int code = host.context ? pa_context_errno(host.context) : PA_ERR_CONNECTIONREFUSED;
    // A wait that ran out leaves no error on the context, so PA_OK is reported as a timeout.
    if (code == PA_OK) code = PA_ERR_TIMEOUT;
    return pa_strerror(code);
}

std::shared_ptr<Host> default_host() {
    auto host = std::make_shared<Host>();
    host->loop = pa_threaded_mainloop_new();
    if (!host->loop) return nullptr;
    host->context = pa_context_new(pa_threaded_mainloop_get_api(host->loop), "Velmora");
    if (!host->context) return nullptr;
    // The callback gets a plain pointer, not a share in the host; ~Host clears it before the
    // memory goes.
    pa_context_set_state_callback(host->context, on_context_state, host.get());
    // Never spawn a server of our own: no server means no microphone.
    if (pa_context_connect(host->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    if (pa_threaded_mainloop_start(host->loop) < 0) return nullptr;
    LoopLock lock(host->loop);
    bool ready = wait_until(*host, [&] { return pa_context_get_state(host->context) == PA_CONTEXT_READY; });
    if (!ready) return nullptr;  // the unlock runs before the host is freed
    return host;
}

// Makes two queries in turn, each with its own kServerTimeout, so the call can take about 4 s. The
// lock is held throughout, though waiting releases it to let the loop thread run the callbacks.
std::optional<InputDevice> default_input_device(Host& host) {
    LoopLock lock(host.loop);
    ServerQuery server{host.loop, std::nullopt};
    if (!wait_operation(host, pa_context_get_server_info(host.context, on_server_info, &server)) ||
        !server.default_source)
        return std::nullopt;
    SourceQuery source{host.loop, std::nullopt};
    if (!wait_operation(host, pa_context_get_source_info_by_name(host.context, server.default_source->c_str(),
                                                                 on_source_info, &source)))
        return std::nullopt;
    return std::move(source.device);
}

}  // namespace velmora_desktop::platform::audio_input
