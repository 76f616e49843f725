// What keeping a recording adds to the release path: transcribe::kept::save of a 10 s and a 60 s
// FLAC (speech-like noise, encoded as the recorder would) into a fresh folder, written and renamed, with its record beside it; with flush=1 also the flush to the disk that follows
// off the release path. Each iteration removes what it wrote outside the timing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "audio/flac.h"
#include "transcribe/kept.h"

namespace {
namespace fs = std::filesystem;
using namespace velmora_desktop;

Bytes speech_like(double seconds) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    std::vector<std::int32_t> pcm(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double envelope = 0.5 + 0.5 * std::sin(i / 16000.0 * 2 * M_PI * 3);  // syllables
        pcm[i] = static_cast<std::int32_t>(3000 * envelope * noise(random));
    }
    return audio::encode_flac(pcm).bytes;
}

void BM_KeepRecording(benchmark::State& state) {
    const Bytes flac = speech_like(static_cast<double>(state.range(0)));
    const fs::path folder = fs::temp_directory_path() / ("velmora-kept-bench-" + std::to_string(::getpid()));
    std::int64_t now = 1;
    for (auto _ : state) {
        auto saved = transcribe::kept::save(folder, flac, "typing", now++, {});
        if (!saved.record) state.SkipWithError(saved.error.c_str());
        // The release waits only for save; the flush runs beside the upload.
        if (state.range(1) && saved.record) transcribe::kept::flush(folder, saved.record->id);
        state.PauseTiming();
        transcribe::kept::remove_all(folder);
        state.ResumeTiming();
    }
    fs::remove_all(folder);
    state.counters["flac_bytes"] = static_cast<double>(flac.size());
}
BENCHMARK(BM_KeepRecording)
    ->ArgNames({"seconds", "flush"})
    ->Args({10, 0})
    ->Args({60, 0})
    ->Args({10, 1})
    ->Args({60, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace


