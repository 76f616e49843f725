#pragma once
// Helpers for tests against a real PulseAudio server: fixtures made with flite and sox, commands,
// environment overrides, and a private server a test may kill.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora_desktop::testing {

// A fresh temporary folder, removed with its contents when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Runs a shell command line; returns its exit status (-1 when it could not run).
int sh(const std::string& command);
// Runs a shell command line and returns its standard output.
std::string sh_output(const std::string& command);

// Sets (or with nullopt unsets) an environment variable until the object goes.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
};

// Polls `done` every 2 ms until it is true or the timeout passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Speech by flite (voice kal16), as 48 kHz stereo 16-bit with 0.5 s of leading silence.
std::string make_speech(const std::string& dir, const std::string& text);
// A sine tone as 48 kHz stereo 16-bit.
std::string make_tone(const std::string& dir, double seconds, double amplitude = 0.5);
// A file's duration in seconds (soxi).
double duration_of(const std::string& file);
// A file as 16 kHz mono 16-bit samples (sox).
std::vector<std::int32_t> samples_of(const std::string& file);

// First and last sample index whose magnitude exceeds `threshold` (16-bit scale); nullopt if none.
struct Span {
    std::size_t first = 0, last = 0;
    double seconds(double rate = 16000.0) const { return static_cast<double>(last - first + 1) / rate; }
};
std::optional<Span> loud_span(const std::vector<std::int32_t>& samples, std::int32_t threshold = 500);

// A PulseAudio server of the test's own, in its own runtime folder. With `microphone`, it has a
// sink "privspk" whose monitor feeds the default source "privmic".
struct PrivatePulse {
    TempDir dir;
    pid_t pid = -1;
    std::string server;  // value for PULSE_SERVER
    explicit PrivatePulse(bool microphone);
    ~PrivatePulse();
    bool running() const { return pid > 0; }
    void kill_now();  // SIGKILL to this server only
    std::string env() const { return "PULSE_SERVER=" + server + " "; }
};

}  // namespace velmora_desktop::testing
