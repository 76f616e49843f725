#pragma once
// The async runtime: every task gets its own thread, so a task that waits (a network read, a
// bounded channel) never starves another.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora_desktop::runtime {

void spawn(std::function<void()> task);

// One worker thread that runs its tasks one at a time, in the order they were posted: for a
// service whose calls must not overlap and may block for long (the keychain). The thread starts
// with the first task and lives as long as the process. Any thread may post.
class SerialQueue {
public:
    void post(std::function<void()> task);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool started_ = false;
};

}  // namespace velmora_desktop::runtime
