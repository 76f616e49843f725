/*
 * Gives the audio tests what they need from outside the process: wave files made by command-line
 * tools, changed environment variables and a separate PulseAudio process. The fixture makers run
 * their tools through sh and throw when one fails, while PrivatePulse reports failure by leaving
 * pid at -1, so a test checks running() before using it. Its constructor spawns the server and
 * polls with eventually until pactl gets an answer. Folders, variables and the server are cleaned
 * up by destructors, so the order of declarations decides the order of cleanup.
 */
#include "rig_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace velmora_desktop::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-audio.XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer, and path
    // is taken only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

int sh(const std::string& command) {
    int status = std::system(command.c_str());
    // A shell ended by a signal has no exit status, so it also gives -1 and can't pass for
    // success.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A command that can't be started gives an empty string. The exit status is dropped and a trailing
// newline is kept.
std::string sh_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

ScopedEnv::ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    // The old value is copied before the change, because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old)
        setenv(name.c_str(), old->c_str(), 1);
    else
        unsetenv(name.c_str());
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout.
    // A slow check can overrun the limit, since time is read only between checks.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The text is placed between single quotes in a shell command, so it must not contain one itself.
std::string make_speech(const std::string& dir, const std::string& text) {
    std::string raw = dir + "/speech-raw.wav", out = dir + "/speech.wav";
    if (sh("flite -voice kal16 -t '" + text + "' -o " + raw) != 0) throw std::runtime_error("flite failed");
    if (sh("sox " + raw + " -r 48000 -c 2 -b 16 " + out + " pad 0.5 0") != 0)
        throw std::runtime_error("sox failed");
    return out;
}

std::string make_tone(const std::string& dir, double seconds, double amplitude) {
    // The name holds only the length: 0.6 gives tone-0.600000.wav. Two tones of equal length in
    // one folder share a file, whatever their amplitude.
    std::string out = dir + "/tone-" + std::to_string(seconds) + ".wav";
    std::string cmd = "sox -n -r 48000 -c 2 -b 16 " + out + " synth " + std::to_string(seconds) +
                      " sine 440 vol " + std::to_string(amplitude);
    if (sh(cmd) != 0) throw std::runtime_error("sox tone failed");
    return out;
}

// stod stops at the newline soxi prints, and throws if the output is empty.
double duration_of(const std::string& file) { return std::stod(sh_output("soxi -D " + file)); }

std::vector<std::int32_t> samples_of(const std::string& file) {
    std::string raw = file + ".16k.raw";
    if (sh("sox " + file + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + raw) != 0)
        throw std::runtime_error("sox conversion failed");
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int32_t> out;
    std::int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) out.push_back(s);
    return out;
}

// Quiet samples between loud ones belong to the span. With threshold 500, {0, 600, 10, -700, 3}
// gives first 1 and last 3, which is three samples long.
std::optional<Span> loud_span(const std::vector<std::int32_t>& samples, std::int32_t threshold) {
    std::optional<Span> span;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= threshold) continue;
        if (!span) span = Span{i, i};
        span->last = i;
    }
    return span;
}

PrivatePulse::PrivatePulse(bool microphone) {
    server = "unix:" + dir.path + "/pulse/native";
    // Staying in the foreground makes the spawned pid the server itself, so signals and waitpid
    // reach it. With -n the default script is skipped, leaving just the modules given by -L.
    std::vector<std::string> args = {"pulseaudio",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--system=false",
                                     "-n",
                                     "--log-target=file:" + dir.path + "/pulse.log",
                                     "-L",
                                     "module-native-protocol-unix auth-anonymous=1"};
    if (microphone) {
        args.insert(args.end(), {"-L", "module-null-sink sink_name=privspk rate=48000 channels=2 norewinds=1",
                                 "-L", "module-remap-source master=privspk.monitor source_name=privmic"});
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Kept off the session bus: the rig's own server already holds its name there.
        bool skip = entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("PULSE_SERVER=", 0) == 0 ||
                    entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
        if (!skip) env_strings.push_back(entry);
    }
    env_strings.push_back("XDG_RUNTIME_DIR=" + dir.path);
    // These arrays borrow the characters of args and env_strings, which must not change until the
    // spawn is done. Both need the closing null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int rc = posix_spawnp(&child, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    // Stored before the wait below, so that kill_now can end a server that never answers.
    pid = child;
    bool up =
        eventually([&] { return sh(env() + "pactl info >/dev/null 2>&1") == 0; }, std::chrono::seconds(10));
    if (!up) {
        kill_now();
        return;
    }
    if (microphone)
        sh(env() + "pactl set-default-source privmic && " + env() + "pactl set-default-sink privspk");
}

void PrivatePulse::kill_now() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Reaping leaves no zombie, and resetting pid makes a second call or the destructor do
    // nothing.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

PrivatePulse::~PrivatePulse() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // With WNOHANG, waitpid returns 0 while the server is still running and its pid once it is
    // reaped. dir is destroyed after this body, so the folder outlives the server.
    bool gone = eventually([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5));
    if (!gone) kill_now();
    pid = -1;
}

}  // namespace velmora_desktop::testing
