/*
 * Hands the old pid to the successor through the environment; the successor polls that pid until
 * it is gone or ten seconds pass.
 */
#include "app/restart.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora_desktop {

std::string restart_env_entry(pid_t old_pid) {
    return std::string(kRestartVariable) + "=" + std::to_string(old_pid);
}

void wait_for_predecessor() {
    const char* value = std::getenv(kRestartVariable);
    if (!value) return;
    pid_t pid = static_cast<pid_t>(std::atol(value));
    unsetenv(kRestartVariable);
    // Text that is not a number parses as 0, and kill takes 0 or less as process groups.
    if (pid <= 0) return;
    using namespace std::chrono;
    auto deadline = steady_clock::now() + seconds(10);
    while (steady_clock::now() < deadline) {
        // Signal 0 only probes; EPERM still means the process exists.
        if (kill(pid, 0) != 0 && errno == ESRCH) return;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

}  // namespace velmora_desktop
