// Upload of a recording -> first "token" event and -> "done", through the real server, for 3 s,
// 10 s and 60 s of speech; four clients uploading 10 s at once; and the speech recogniser alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fixtures.h"
#include "flac_decode.h"
#include "recognizer.h"

namespace velmora_server::bench {
namespace {

struct Timings {
    double first_token_s = 0;  // 0 when no token came
    double done_s = 0;         // 0 when no done came
};

std::string guest_token(test::ServerProcess& server) {
    auto cli = test::client_for(server);
    return cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")
        ->get_header_value("set-auth-token");
}

// One streamed transcription, timed from the start of the upload.
Timings upload(test::ServerProcess& server, const std::string& token, const std::string& flac) {
    auto cli = test::client_for(server);
    cli.set_read_timeout(120, 0);
    const std::string boundary = "benchBoundary";
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/v1/transcribe/stream";
    req.set_header("Authorization", "Bearer " + token);
    req.set_header("Content-Type", "multipart/form-data; boundary=" + boundary);
    req.body = test::multipart_body(boundary, flac, {{"enhancementLevel", "STANDARD"}});
    const auto start = std::chrono::steady_clock::now();
    Timings t;
    std::string received;
    req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        received.append(data, size);
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (t.first_token_s == 0 && received.find("\"type\":\"token\"") != std::string::npos)
            t.first_token_s = now;
        if (t.done_s == 0 && received.find("\"type\":\"done\"") != std::string::npos) t.done_s = now;
        return true;
    };
    auto res = cli.send(req);
    if (!res || res->status != 200) return {};
    return t;
}

// Arg: seconds of speech. Time: upload -> first token; done_ms: upload -> done.
void BM_UploadToFirstToken(benchmark::State& state) {
    auto& server = shared_server();
    const int seconds = static_cast<int>(state.range(0));
    const std::string flac = recording(seconds);
    const std::string token = guest_token(server);
    double done_s = 0, cpu_s = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds(server.pid);
        const Timings t = upload(server, token, flac);
        if (t.first_token_s == 0 || t.done_s == 0) {
            state.SkipWithError("no token or no done event");
            break;
        }
        state.SetIterationTime(t.first_token_s);
        done_s = t.done_s;
        cpu_s = process_cpu_seconds(server.pid) - cpu_before;
    }
    state.counters["audio_s"] = seconds;
    state.counters["done_ms"] = 1000 * done_s;
    // The server's CPU time for the whole recording next to the wall clock, and the machine's load:
    // with other work on the cores the wall clock grows while the CPU time stays.
    state.counters["server_cpu_ms"] = 1000 * cpu_s;
    state.counters["load"] = load_average();
}
BENCHMARK(BM_UploadToFirstToken)
    ->Arg(3)
    ->Arg(10)
    ->Arg(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

// Four clients upload 10 s each at the same moment. Time: the slowest client's first token;
// last_done_ms: the slowest client's done.
void BM_FourClientsAtOnce(benchmark::State& state) {
    auto& server = shared_server();
    const std::string flac = recording(10);
    const std::string token = guest_token(server);
    double last_done = 0, cpu_s = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds(server.pid);
        std::vector<Timings> timings(4);
        std::vector<std::thread> clients;
        for (auto& t : timings) clients.emplace_back([&] { t = upload(server, token, flac); });
        for (auto& c : clients) c.join();
        double worst_first = 0;
        last_done = 0;
        bool ok = true;
        for (const auto& t : timings) {
            ok = ok && t.first_token_s > 0 && t.done_s > 0;
            worst_first = std::max(worst_first, t.first_token_s);
            last_done = std::max(last_done, t.done_s);
        }
        if (!ok) {
            state.SkipWithError("a client got no token or no done event");
            break;
        }
        state.SetIterationTime(worst_first);
        cpu_s = process_cpu_seconds(server.pid) - cpu_before;
    }
    state.counters["last_done_ms"] = 1000 * last_done;
    state.counters["server_cpu_ms"] = 1000 * cpu_s;
    state.counters["load"] = load_average();
}
BENCHMARK(BM_FourClientsAtOnce)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

void BM_RecognizeTenSeconds(benchmark::State& state) {
    std::string error;
    auto pool = make_recognizer_pool(VELMORA_SERVER_MODEL_DIR, 1, error);
    const auto audio = decode_flac(ten_second_recording(), 16000 * 60);
    if (!pool || !audio.error.empty()) {
        state.SkipWithError("model or audio missing");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(recognize(*pool, audio.samples));
    // Seconds of computation per second of audio.
    state.counters["rtf"] = benchmark::Counter(kRecordingSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecognizeTenSeconds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
}  // namespace velmora_server::bench
