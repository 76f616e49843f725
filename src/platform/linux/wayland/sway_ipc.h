#pragma once
// sway's IPC socket (the i3 protocol): "i3-ipc", payload length and message type (native byte
// order), then the JSON payload. Blocking calls on one connection; one caller at a time.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora_desktop::platform::sway_ipc {

inline constexpr std::uint32_t kRunCommand = 0;
inline constexpr std::uint32_t kSubscribe = 2;
inline constexpr std::uint32_t kGetTree = 4;
inline constexpr std::uint32_t kEventWorkspace = 0x80000000;
inline constexpr std::uint32_t kEventWindow = 0x80000003;
inline constexpr std::uint32_t kEventBinding = 0x80000005;
inline constexpr std::uint32_t kEventShutdown = 0x80000006;

// Connects to $SWAYSOCK; -1 with `error` set when it cannot.
int connect_socket(std::string& error);

bool send_message(int fd, std::uint32_t type, const std::string& payload);

struct Message {
    std::uint32_t type = 0;
    std::string payload;
};
// The next message; none when the connection ended or broke.
std::optional<Message> read_message(int fd);

// Runs sway commands and returns the first error sway reports, if any.
std::optional<std::string> run_command(int fd, const std::string& command);

}  // namespace velmora_desktop::platform::sway_ipc
