// Whether Velmora runs: its single-instance socket (the window shell's local server, named
// "<identifier>-<uid>.sock" in the runtime folder) accepts a connection. The kernel's table of
// listening sockets cannot tell: Qt binds the socket under a temporary name and renames it, so
// the table keeps the temporary one. A connection that sends nothing and closes is ignored by the
// running instance.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/session_probes.h"

namespace velmora_desktop::platform::probes {

bool velmora_running() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = runtime && *runtime ? runtime : (tmp && *tmp ? tmp : "/tmp");
    const std::string path = folder + "/com.velmora.desktop-" + std::to_string(getuid()) + ".sock";
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const bool listening = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return listening;
}

}  // namespace velmora_desktop::platform::probes
