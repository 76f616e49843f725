/*
 * Starts queued work in order of arrival on threads that each run loop(). One mutex guards the
 * queue and the stopping flag. Destruction refuses new work, lets the workers drain the queue,
 * then joins them.
 */
#include "work_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "log.h"

namespace velmora_server {

WorkPool::WorkPool(int threads, std::size_t max_waiting, int niceness) : max_waiting_(max_waiting) {
    for (int i = 0; i < std::max(1, threads); ++i)
        threads_.emplace_back([this, niceness] {
            // Linux gives each thread its own nice value.
            if (niceness != 0)
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()),
                              ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) + niceness);
            loop();
        });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or a worker between testing the condition and going to sleep could
        // miss the wake-up and never be joined.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

bool WorkPool::try_run(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // Running work is not counted: with 2 workers and a bound of 4, up to 6 pieces can be in
        // hand.
        if (stopping_ || queue_.size() >= max_waiting_) return false;
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
}

std::size_t WorkPool::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void WorkPool::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything queued has run
        auto work = std::move(queue_.front());
        queue_.pop_front();
        // Released while the work runs, so callers can queue more and other workers can take it.
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            log::server().error("event=work_failed error=\"{}\"", e.what());
        }
        lock.lock();
    }
}

}  // namespace velmora_server
