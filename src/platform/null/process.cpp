#include "platform/process.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform {

const char* os_name() { return "none"; }
std::optional<std::string> current_exe() { return std::nullopt; }

std::optional<std::string> spawn_detached(const std::string&, const std::vector<std::string>&,
                                          const std::vector<std::string>&) {
    return null::kUnavailable;
}

// The allocator keeps its own ways where nothing is known of it.
void prepare_allocator() {}
void return_free_memory() {}

int watch_end_requests() { return -1; }

}  // namespace velmora_desktop::platform
