/*
 * Passes bytes from a producer to the HTTP layer through one string guarded by a mutex. push()
 * appends to it, and take() or wait_take() empties it in one go, so several frames may come out
 * joined. After close() new frames are refused, but those still queued are handed out before Ended
 * is returned.
 */
#include "event_stream.h"

namespace velmora_server {

bool EventStream::push(std::string_view frame) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (gone_ || closed_) return false;
        queued_.append(frame);
        // Copied under the lock but called after its release, so a waker may call take() without
        // deadlocking; a copy already made can still run after mark_gone().
        wake = waker_;
    }
    changed_.notify_all();
    if (wake) wake();
    return true;
}

void EventStream::close() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        wake = waker_;
    }
    changed_.notify_all();
    if (wake) wake();
}

bool EventStream::client_gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

EventStream::Take EventStream::take(std::string& out) {
    std::lock_guard lock(mutex_);
    out.clear();
    if (!queued_.empty()) {
        // `out` was just cleared, so the swap also leaves the queue empty.
        out.swap(queued_);
        return Take::Data;
    }
    return closed_ ? Take::Ended : Take::Pending;
}

EventStream::Take EventStream::wait_take(std::string& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !queued_.empty() || closed_; });
    out.clear();
    if (!queued_.empty()) {
        out.swap(queued_);
        return Take::Data;
    }
    return closed_ ? Take::Ended : Take::Pending;
}

void EventStream::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void EventStream::mark_gone() {
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        queued_.clear();
        waker_ = nullptr;
    }
    changed_.notify_all();
}

}  // namespace velmora_server
