/*
 * Runs other programs directly, without a shell, looking them up on PATH. One entry point blocks
 * until the tool has closed its output and exited, and hands back both streams and the status; the
 * other returns as soon as the tool is started. Both share the same spawn step and report a failed
 * start as text. There is no time limit on the blocking one.
 */
#include "platform/settings_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace velmora_desktop::platform {
namespace {

// Owns both descriptors, with -1 meaning closed, so closing twice is harmless. A copy would close
// the same numbers again, hence it is passed by reference.
struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    ~Pipe() {
        close_read();
        close_write();
    }
};

// The pointers refer into the caller's strings, which must outlive the returned vector.
std::vector<char*> argv_of(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawns with stdin from /dev/null and stdout/stderr to the given descriptors (-1: inherit).
int spawn(pid_t& pid, const std::string& tool, const std::vector<std::string>& args, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicate made in the child loses the close-on-exec flag, so the tool keeps its output
    // while the original pipe ends vanish at exec.
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    auto argv = argv_of(tool, args);
    int rc = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Exit code 3 gives 3; a tool killed by a signal gives -1, as does a failed wait.
int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads both pipes to their end together, so a tool filling one of them never blocks.
void drain(Pipe& out, Pipe& err, std::string& out_text, std::string& err_text) {
    char buffer[4096];
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hangup must lead to a read too: a tool that ends silently raises only POLLHUP, and
            // the read returning 0 is what closes the pipe and lets the loop end. Closed pipes sit
            // at -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Pipe& p = i == 0 ? out : err;
            ssize_t n = ::read(p.read, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? out_text : err_text).append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                p.close_read();
        }
    }
}

}  // namespace

ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args) {
    ToolRun run;
    Pipe out, err;
    if (!out.open() || !err.open()) {
        run.error = std::strerror(errno);
        return run;
    }
    pid_t pid = 0;
    if (int rc = spawn(pid, tool, args, out.write, err.write); rc != 0) {
        run.error = std::strerror(rc);
        return run;
    }
    run.started = true;
    // Our write ends must go before draining: while one stays open here, the pipe never reports
    // its end and the drain would wait forever.
    out.close_write();
    err.close_write();
    drain(out, err, run.out, run.err);
    // Waiting comes after draining, since a tool blocked on a full pipe would never exit.
    run.status = wait_status(pid);
    return run;
}

std::optional<std::string> start_tool(const std::string& tool, const std::vector<std::string>& args) {
    pid_t pid = 0;
    if (int rc = spawn(pid, tool, args, -1, -1); rc != 0) return std::string(std::strerror(rc));
    // Nobody waits for the tool itself; this only keeps it from lingering as a zombie.
    std::thread([pid] { wait_status(pid); }).detach();
    return std::nullopt;
}

}  // namespace velmora_desktop::platform
