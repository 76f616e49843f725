// finish on a long recording (all of it after the release, and after a worker that kept up), the
// worker's share while recording, and the per-buffer capture work.
// Run: build/<dir>/bench/audio/velmora_audio_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "audio/capture.h"
#include "audio/encode_worker.h"
#include "audio/encoder.h"
#include "audio/flac.h"
#include "audio/level_emitter.h"
#include "audio/recorder.h"
#include "audio/signal.h"
#include "base/log.h"

namespace velmora_desktop::audio {
namespace {

// Speech-like test signal: a few partials with a syllable-rate envelope plus a little noise.
std::vector<float> voice(std::size_t seconds, std::uint32_t rate, std::uint16_t channels) {
    std::vector<float> v(seconds * rate * channels);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < seconds * rate; ++i) {
        double t = static_cast<double>(i) / rate;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        float x = static_cast<float>(env * (0.3 * std::sin(2 * M_PI * 180 * t) +
                                            0.15 * std::sin(2 * M_PI * 720 * t) +
                                            0.05 * std::sin(2 * M_PI * 2400 * t)));
        for (std::uint16_t c = 0; c < channels; ++c) v[i * channels + c] = x + noise(rng);
    }
    return v;
}

void BM_Finish60sStereo48k(benchmark::State& state) {
    log::audio().set_level(spdlog::level::warn);
    const auto samples = voice(60, 48000, 2);
    for (auto _ : state) {
        state.PauseTiming();
        AudioRecorder r;
        r.samples->set(samples);
        r.sample_rate = 48000;
        r.channels = 2;
        state.ResumeTiming();
        Finished f = finish(std::move(r));
        benchmark::DoNotOptimize(f.flac.data());
        if (!f.ok()) state.SkipWithError(f.error.c_str());
    }
    state.counters["realtime_x"] = benchmark::Counter(
        60.0 * state.iterations(), benchmark::Counter::kIsRate);  // seconds of audio per second
}
BENCHMARK(BM_Finish60sStereo48k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// What the release pays when a worker encoded the recording while it was captured: the worker has
// taken everything but the last period (100 ms, the most it can be behind when it keeps up), then
// the microphone goes and finish runs. Wall time: the catch-up runs on the worker's thread.
void BM_FinishAfterWorker(benchmark::State& state) {
    log::audio().set_level(spdlog::level::warn);
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const auto samples = voice(seconds, 48000, 2);
    const std::size_t tail = 48000 * 2 * kEncodePeriod.count() / 1000;
    for (auto _ : state) {
        state.PauseTiming();
        AudioRecorder r;
        r.sample_rate = 48000;
        r.channels = 2;
        r.worker.reset(new EncodeWorker(r.samples, 48000, 2));
        const auto last_period = samples.end() - static_cast<std::ptrdiff_t>(tail);
        r.samples->set({samples.begin(), last_period});
        while (r.worker->encoded.load() < samples.size() - tail)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r.samples->with([&](std::vector<float>& v) { v.insert(v.end(), last_period, samples.end()); });
        state.ResumeTiming();
        Finished f = finish(std::move(r));
        benchmark::DoNotOptimize(f.flac.data());
        if (!f.ok()) state.SkipWithError(f.error.c_str());
    }
    state.SetLabel(std::to_string(seconds) + " s 48 kHz stereo");
}
BENCHMARK(BM_FinishAfterWorker)
    ->Arg(10)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// The worker's work while recording: 60 s of 48 kHz stereo in the pieces it takes every 100 ms,
// each copied out of the sample list under its lock and added to the encoder. cpu_per_audio_s is
// CPU seconds per second of audio.
void BM_EncodeWhileRecording(benchmark::State& state) {
    const auto samples = voice(60, 48000, 2);
    SampleList list;
    list.set(samples);
    const std::size_t piece_size = 48000 * 2 * kEncodePeriod.count() / 1000;
    std::vector<float> piece(piece_size);
    for (auto _ : state) {
        RecordingEncoder encoder(48000, 2);
        for (std::size_t at = 0; at < samples.size(); at += piece_size) {
            list.with([&](const std::vector<float>& v) {
                std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(at), piece_size, piece.begin());
            });
            encoder.add(piece);
        }
        encoder.end_input();
        benchmark::DoNotOptimize(encoder.finish().bytes.data());
    }
    state.counters["cpu_per_audio_s"] = benchmark::Counter(
        60.0 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EncodeWhileRecording)->Unit(benchmark::kMillisecond);

// The stages of finish, to see where the time goes.
void BM_Stages60sStereo48k(benchmark::State& state) {
    const auto samples = voice(60, 48000, 2);
    const int stage = static_cast<int>(state.range(0));
    const auto mono = downmix(samples, 2);
    const auto resampled = resample_to_16k(mono, 48000);
    const auto pcm = to_pcm16(resampled);
    for (auto _ : state) {
        switch (stage) {
            case 0:
                benchmark::DoNotOptimize(rms(samples));
                break;
            case 1:
                benchmark::DoNotOptimize(downmix(samples, 2).data());
                break;
            case 2:
                benchmark::DoNotOptimize(resample_to_16k(mono, 48000).data());
                break;
            case 3:
                benchmark::DoNotOptimize(to_pcm16(resampled).data());
                break;
            case 4:
                benchmark::DoNotOptimize(encode_flac(pcm).bytes.data());
                break;
        }
    }
    static const char* names[] = {"silence check", "downmix", "resample", "to 16-bit", "FLAC"};
    state.SetLabel(names[stage]);
}
BENCHMARK(BM_Stages60sStereo48k)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One 10 ms capture buffer of a 48 kHz stereo F32 device (what the sound server delivers here),
// and of an I16 device.
void BM_CaptureBuffer(benchmark::State& state) {
    auto format = state.range(0) == 0 ? platform::audio_input::SampleFormat::F32
                                      : platform::audio_input::SampleFormat::I16;
    auto samples = std::make_shared<SampleList>();
    auto level = std::make_shared<LevelCell>();
    auto callback = capture_callback(format, samples, level);
    std::vector<float> f32 = voice(1, 48000, 2);
    f32.resize(960);
    std::vector<std::int16_t> i16(960);
    for (std::size_t i = 0; i < 960; ++i) i16[i] = static_cast<std::int16_t>(f32[i] * 32767);
    const void* data = format == platform::audio_input::SampleFormat::F32
                           ? static_cast<const void*>(f32.data())
                           : static_cast<const void*>(i16.data());
    std::size_t n = 0;
    for (auto _ : state) {
        callback(data, 960);
        if (++n == 6000) {  // a minute of buffers, then start over so memory stays bounded
            state.PauseTiming();
            samples->set({});
            n = 0;
            state.ResumeTiming();
        }
    }
    state.SetLabel(state.range(0) == 0 ? "F32 960 samples" : "I16 960 samples");
}
BENCHMARK(BM_CaptureBuffer)->Arg(0)->Arg(1);

void BM_LevelPayload(benchmark::State& state) {
    float x = 0.0123456f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(level_payload(x));
        x += 1e-7f;
    }
}
BENCHMARK(BM_LevelPayload);

}  // namespace
}  // namespace velmora_desktop::audio

BENCHMARK_MAIN();
