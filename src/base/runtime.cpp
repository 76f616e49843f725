/*
 * Runs tasks on detached threads, one for each spawn() or one for a whole queue. A std::exception
 * from a task is logged, as one leaving a thread would end the process.
 */
#include "base/runtime.h"

#include <thread>

#include "base/log.h"

namespace velmora_desktop::runtime {
namespace {

void run_guarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        log::core().error("async task failed: {}", e.what());
    }
}

}  // namespace

void spawn(std::function<void()> task) {
    std::thread([task = std::move(task)] { run_guarded(task); }).detach();
}

void SerialQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!started_) {
        started_ = true;
        // The worker keeps `this` and its loop has no exit, so the queue must never be destroyed.
        std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run_guarded(task);
    }
}

}  // namespace velmora_desktop::runtime
