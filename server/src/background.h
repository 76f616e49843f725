#pragma once
// Work that outlives the request that started it, such as a recognition whose events are
// streamed. Each piece runs on a thread of its own; shutdown waits until all have finished.
#include <condition_variable>
#include <functional>
#include <mutex>

namespace velmora_server {

class Background {
public:
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() { wait(); }

    void run(std::function<void()> work);  // any thread
    void wait();                           // until nothing runs

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

}  // namespace velmora_server
