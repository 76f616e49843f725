#pragma once
// The async runtime: every task gets its own thread, so a task that waits (a network read, a
// bounded channel) never starves another.
#include <functional>

namespace velmora_desktop::runtime {

void spawn(std::function<void()> task);

}  // namespace velmora_desktop::runtime
