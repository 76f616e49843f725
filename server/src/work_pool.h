#pragma once
// A fixed set of threads for work that must not run on the HTTP threads (password hashing), with a
// bounded queue in front: work beyond the bound is refused at once, so the caller can answer
// "busy" instead of letting requests pile up.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora_server {

class WorkPool {
public:
    // `threads` workers at `niceness` (added to the process's; 0 keeps it); at most `max_waiting`
    // pieces of work wait for one.
    WorkPool(int threads, std::size_t max_waiting, int niceness = 0);
    // Runs what is queued, then joins the workers.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // False (and `work` dropped) when the queue is full or the pool is stopping. Any thread.
    bool try_run(std::function<void()> work);
    std::size_t waiting() const;
    bool full() const { return waiting() >= max_waiting_; }

private:
    void loop();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t max_waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmora_server
