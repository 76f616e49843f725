/*
 * Runs each piece of work on a detached thread and counts those unfinished, so that wait() can
 * block until none is left.
 */
#include "background.h"

#include <thread>

#include "log.h"

namespace velmora_server {

void Background::run(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread starts, so a wait() right after run() cannot miss it.
        ++running_;
    }
    std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            log::server().error("event=background_failed error=\"{}\"", e.what());
        }
        std::lock_guard lock(mutex_);
        // Notified under the lock, so a waiting destructor cannot finish while this thread still
        // uses the members.
        if (--running_ == 0) idle_.notify_all();
    }).detach();
}

void Background::wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace velmora_server
