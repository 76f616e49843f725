/*
 * Runs each task on its own detached thread; the caller gets no handle to wait for or cancel it.
 */
#include "main/runtime.h"

#include <thread>

#include "main/log.h"

namespace velmora_desktop::runtime {

void spawn(std::function<void()> task) {
    std::thread([task = std::move(task)] {
        try {
            // An exception leaving the thread's function would end the whole process.
            task();
        } catch (const std::exception& e) {
            log::core().error("async task failed: {}", e.what());
        }
    }).detach();
}

}  // namespace velmora_desktop::runtime
