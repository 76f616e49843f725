#pragma once
// Internals shared by the PulseAudio input files: the connection record and bounded waits.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/audio_input.h"

namespace velmora_desktop::platform::audio_input {

// No call waits longer than this for the server: a missing or hung server must not freeze the
// command that asked.
inline constexpr std::chrono::milliseconds kServerTimeout{2000};

struct Host {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Set by the stream built on this connection; told once when the connection breaks.
    std::function<void(const std::string&)> on_lost;
    bool ready = false;

    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host();
};

// Holds the main-loop lock for a scope (from any thread but the loop's own).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// With the loop lock held: waits until done() is true, the connection fails, or kServerTimeout
// passes. Returns done().
bool wait_until(Host& host, const std::function<bool()>& done);

// With the loop lock held: waits for an operation to complete (false on failure or timeout; the
// operation is cancelled then). Takes over the reference.
bool wait_operation(Host& host, pa_operation* op);

// The connection's last error text.
std::string last_error(const Host& host);

}  // namespace velmora_desktop::platform::audio_input
