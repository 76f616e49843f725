/*
 * Frames messages for sway's socket and reads them back whole. A caller connects once and passes
 * the descriptor to the other functions; run_command pairs one send with one read and turns the
 * JSON reply into an error text or nothing.
 */
#include "platform/linux/wayland/sway_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace velmora_desktop::platform::sway_ipc {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed connection return an error here; without it SIGPIPE would by
        // default end the process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the other end closed, so a message cut short counts as a failure.
        if (n <= 0) return false;
        data += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int connect_socket(std::string& error) {
    const char* path = std::getenv("SWAYSOCK");
    sockaddr_un addr{};
    // The path needs room for its terminating null, which the strcpy below relies on: with Linux's
    // 108-byte sun_path, 107 characters pass and 108 are refused.
    if (!path || !*path || std::strlen(path) >= sizeof addr.sun_path) {
        error = "SWAYSOCK does not name sway's IPC socket";
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = std::string("cannot reach sway's IPC socket: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool send_message(int fd, std::uint32_t type, const std::string& payload) {
    // kMagic has no terminating null, so its size is passed and exactly 6 bytes are copied.
    std::string frame(kMagic, sizeof kMagic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    frame.append(reinterpret_cast<const char*>(&length), 4);
    frame.append(reinterpret_cast<const char*>(&type), 4);
    frame += payload;
    return write_all(fd, frame.data(), frame.size());
}

std::optional<Message> read_message(int fd) {
    char header[14];
    if (!read_all(fd, header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    std::uint32_t length = 0;
    Message m;
    // The length is at bytes 6 to 9 and the type at 10 to 13; memcpy avoids reading through
    // misaligned pointers.
    std::memcpy(&length, header + 6, 4);
    std::memcpy(&m.type, header + 10, 4);
    // Checked before the resize, so a corrupt length cannot ask for up to 4 GiB.
    if (length > 64u * 1024 * 1024) return std::nullopt;
    m.payload.resize(length);
    if (!read_all(fd, m.payload.data(), length)) return std::nullopt;
    return m;
}

std::optional<std::string> run_command(int fd, const std::string& command) {
    if (!send_message(fd, kRunCommand, command)) return std::string("lost the connection to sway");
    // Events never come on this connection (it subscribes to none), so the next message answers.
    auto reply = read_message(fd);
    if (!reply) return std::string("lost the connection to sway");
    // With exceptions off, bad JSON gives a discarded value, which is no array and so fails the
    // next check.
    auto results = nlohmann::json::parse(reply->payload, nullptr, false);
    if (!results.is_array()) return std::string("sway gave an unreadable answer");
    for (const auto& r : results)
        if (!r.value("success", false)) return r.value("error", std::string("sway refused the command"));
    return std::nullopt;
}

}  // namespace velmora_desktop::platform::sway_ipc
