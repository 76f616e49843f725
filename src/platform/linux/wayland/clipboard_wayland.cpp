// The clipboard on Wayland through wl-clipboard (the data-control protocol where the compositor
// offers it, so no focus is needed): wl-copy takes the text on its standard input and serves it
// from the background; wl-paste reads it back, so a write that did not arrive is reported.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/session_choice.h"

extern char** environ;

namespace velmora_desktop::platform {
namespace {

using namespace std::chrono_literals;
constexpr const char* kType = "text/plain;charset=utf-8";

struct Run {
    bool started = false;
    int status = -1;
    std::string out;
};

// Runs the tool with `input` on its standard input, collecting its output; ended after `limit`.
Run run_with_input(std::vector<std::string> args, const std::string& input, std::chrono::milliseconds limit) {
    Run r;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return r;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // wl-copy stays behind to serve the clipboard: it must hold none of our descriptors (a pipe
    // to whoever started Velmora would never reach its end while the clipboard is ours).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    r.started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (r.started) {
        signal(SIGPIPE, SIG_IGN);
        for (std::size_t at = 0; at < input.size();) {
            ssize_t n = write(in[1], input.data() + at, input.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    }
    close(in[1]);
    if (r.started) {
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (;;) {
            ssize_t n;
            while ((n = read(out[0], buffer, sizeof buffer)) > 0)
                r.out.append(buffer, static_cast<std::size_t>(n));
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                while ((n = read(out[0], buffer, sizeof buffer)) > 0)
                    r.out.append(buffer, static_cast<std::size_t>(n));
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    close(out[0]);
    return r;
}

}  // namespace

ClipboardWrite write_clipboard_text(const std::string& text) {
    if (session::current_backend().clipboard != session::Clipboard::DataControl) return {};
    const Run copy = run_with_input({"wl-copy", "--type", kType}, text, 2s);
    if (!copy.started) return {true, "wl-copy is not installed (package wl-clipboard)"};
    if (copy.status != 0) return {true, "wl-copy could not set the clipboard"};
    const Run paste = run_with_input({"wl-paste", "--no-newline", "--type", kType}, "", 2s);
    if (!paste.started || paste.status != 0 || paste.out != text)
        return {true, "the clipboard did not take the text (read back differently)"};
    return {true, ""};
}

}  // namespace velmora_desktop::platform
