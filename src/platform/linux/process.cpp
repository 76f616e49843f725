#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace velmora_desktop::platform {

const char* os_name() { return "linux"; }

std::optional<std::string> current_exe() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path.string();
}

std::optional<std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& extra : env) {
        auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envs, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        envs.push_back(extra);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) return std::string(std::strerror(rc));
    return std::nullopt;
}

void prepare_allocator() {
    // glibc gives threads up to eight arenas per core, and a freed block stays in its arena; with
    // a handful of new threads each dictation, the program's heap kept growing by the free
    // space scattered over them (measured with bench/dictation-soak.mjs). With two, the threads
    // reuse the same two heaps; they allocate little, so they rarely wait for each other.
    mallopt(M_ARENA_MAX, 2);
}

void return_free_memory() {
    // glibc keeps freed memory in each arena (one per thread that allocated, up to eight per core)
    // and returns only the free space at the top of the main heap by itself.
    malloc_trim(0);
}

namespace {
int end_request_pipe[2] = {-1, -1};
volatile sig_atomic_t end_requests = 0;

// A second request ends the program at once: one that hangs while ending can still be ended.
void note_end_request(int signal) {
    if (end_requests++ > 0) _exit(128 + signal);
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto written = write(end_request_pipe[1], &byte, 1);  // a full pipe already says it
    errno = saved;
}
}  // namespace

int watch_end_requests() {
    if (end_request_pipe[0] >= 0) return end_request_pipe[0];
    if (pipe2(end_request_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = note_end_request;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    return end_request_pipe[0];
}

}  // namespace velmora_desktop::platform
