// Start-to-first-sample latency, and the CPU and memory a running recording costs, measured on the
// real session commands against the sound server. Run inside the rig:
//   tests/rig/with-rig.sh --no-keyring --no-desktop -- build/<dir>/bench/audio/velmora_capture_latency [runs]
//   [seconds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/commands.h"
#include "audio/recorder.h"
#include "base/log.h"
#include "support/fake_app.h"

using namespace velmora_desktop;
using Clock = std::chrono::steady_clock;

namespace {

// Counts single floats, not frames, so 48 kHz stereo adds 96000 a second. No recorder in the state
// gives 0, which the polling loop in main treats as "nothing yet".
std::size_t captured(audio::RecordingState& state) {
    return state.recorder.with([](std::unique_ptr<audio::AudioRecorder>& r) -> std::size_t {
        return r ? r->samples->with([](std::vector<float>& v) { return v.size(); }) : 0;
    });
}

// User plus system time of the whole process, all threads together, so work on capture threads
// counts while the sound server's own does not.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Walks the status lines by their first word until the resident size, which the kernel gives in
// KiB. Returns 0 if the file can't be read or has no such entry.
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        // Drops the rest of the line, so the next read starts at a key and not at a value.
        status.ignore(256, '\n');
    }
    return 0;
}

// Nearest rank on a sorted copy; v must hold at least one value. With 30 values, p 0.5 gives index
// 15, 0.9 gives 26 (26.6 cut down) and 1.0 gives 29, the maximum.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 30;
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 10;
    log::audio().set_level(spdlog::level::warn);
    log::core().set_level(spdlog::level::warn);
    testing::FakeApp app;
    audio::RecordingState state;

    std::vector<double> returned, first_sample;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        auto out = commands::start_recording(app.handle, state);
        auto t1 = Clock::now();
        if (!out.ok) {
            std::fprintf(stderr, "start_recording failed: %s\n", out.error.c_str());
            return 1;
        }
        // Polls every 100 µs, so the first-sample time can be late by about one sleep. The 5 s
        // limit counts from before start_recording.
        while (captured(state) == 0) {
            if (Clock::now() - t0 > std::chrono::seconds(5)) {
                std::fprintf(stderr, "no sample within 5 s\n");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        auto t2 = Clock::now();
        returned.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        first_sample.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        // Runs after t2 is taken, so stopping is in neither latency.
        commands::stop_recording(app.handle, state);  // silence: SILENT_RECORDING
    }
    std::printf("start_recording returned:   median %.1f ms, p90 %.1f ms, max %.1f ms (%d runs)\n",
                percentile(returned, 0.5), percentile(returned, 0.9), percentile(returned, 1.0), runs);
    std::printf("first sample in the buffer: median %.1f ms, p90 %.1f ms, max %.1f ms (%d runs)\n",
                percentile(first_sample, 0.5), percentile(first_sample, 0.9), percentile(first_sample, 1.0),
                runs);

    // CPU over an idle stretch first (the baseline), then over a recording of the same length.
    double idle0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double idle = cpu_seconds() - idle0;

    // The starting values are read before start_recording, so the cost of starting is part of the
    // recording's figures.
    long rss0 = rss_kib();
    // The app still holds the level events of the latency runs, so only the difference counts.
    std::size_t events0 = app.events_named("audio:level").size();
    double cpu0 = cpu_seconds();
    auto w0 = Clock::now();
    commands::start_recording(app.handle, state);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Samples, memory, CPU and events are all read before stop_recording, which keeps the work of
    // finishing out of them.
    std::size_t samples = captured(state);
    long rss1 = rss_kib();
    double cpu = cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    std::size_t events = app.events_named("audio:level").size() - events0;
    commands::stop_recording(app.handle, state);

    // The idle CPU is subtracted first: 0.25 s used against 0.05 s idle over 10 s prints 20 ms per
    // second.
    std::printf(
        "recording %.1f s: CPU %.2f ms per second of recording (idle baseline %.2f ms/s), "
        "%.1f audio:level events/s\n",
        wall, (cpu - idle) * 1000.0 / wall, idle * 1000.0 / seconds, events / wall);
    // For example, 960000 samples in 10 s are 3.84 MB, or about 22.0 MiB per minute.
    double per_minute_mib = samples * sizeof(float) / wall * 60.0 / (1024.0 * 1024.0);
    std::printf("memory: %.1f MiB of samples per minute (%zu samples in %.1f s); RSS grew %.1f MiB\n",
                per_minute_mib, samples, wall, (rss1 - rss0) / 1024.0);
    return 0;
}
