#pragma once
// One streamed response body between the thread that produces it and the HTTP layer that sends
// it. The producer pushes whole frames and learns from push() when the client has gone, so it can
// stop working for nobody; the HTTP layer takes what is queued whenever the connection can take
// it, and sends a comment line as a heartbeat when the producer has been quiet for a while.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora_server {

class EventStream {
public:
    // An event-stream comment: clients ignore it, but it is traffic, so their inactivity limits
    // are reset while a long recognition runs.
    static constexpr std::string_view kHeartbeat = ": keep-alive\n\n";

    // --- producer side (any thread) ---
    // Queues one frame. False once the client has gone (the frame is dropped): stop the work.
    bool push(std::string_view frame);
    // The last frame has been pushed; the HTTP layer ends the response once the queue is sent.
    void close();
    bool client_gone() const;

    // --- HTTP layer side ---
    enum class Take { Data, Pending, Ended };
    // Moves the queued bytes to `out` (replacing its content). Data: `out` holds bytes to send;
    // Pending: nothing yet; Ended: closed and everything was taken.
    Take take(std::string& out);
    // As take(), waiting up to `timeout` while nothing is queued (for layers that block a thread).
    Take wait_take(std::string& out, std::chrono::milliseconds timeout);
    // Called after every push() and close(), on the producer's thread and outside the lock, so an
    // event-driven layer can wake the connection. Set it before the producer starts.
    void set_waker(std::function<void()> waker);
    // The client has gone or the response was abandoned: later pushes return false.
    void mark_gone();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string queued_;
    bool closed_ = false;
    bool gone_ = false;
    std::function<void()> waker_;
};

}  // namespace velmora_server
