#pragma once
// Hand-over between an instance that restarts itself and its successor.
#include <optional>
#include <string>
#include <sys/types.h>

namespace velmora_desktop {

inline constexpr const char* kRestartVariable = "VELMORA_RESTARTED_FROM";

std::string restart_env_entry(pid_t old_pid);

// In a new instance started by restart_app: waits (bounded) until the old process has ended,
// and removes the variable so a later restart starts clean. Returns at once otherwise.
void wait_for_predecessor();

}  // namespace velmora_desktop
