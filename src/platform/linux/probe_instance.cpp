// Whether Velmora runs: its single-instance socket (the window shell's local server, named
// "<identifier>-<uid>.sock" in the runtime folder) is among the listening Unix sockets. Reading
// the kernel's table instead of connecting leaves the running instance alone.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/session_probes.h"

namespace velmora_desktop::platform::probes {

bool velmora_running() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = runtime && *runtime ? runtime : (tmp && *tmp ? tmp : "/tmp");
    const std::string path = folder + "/com.velmora.desktop-" + std::to_string(getuid()) + ".sock";
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode Path; listening sockets carry the flag 0x10000.
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, name;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> name)) continue;
        if (name == path && (std::stoul(flags, nullptr, 16) & 0x10000u)) return true;
    }
    return false;
}

}  // namespace velmora_desktop::platform::probes
