// Upload of a 10 s recording -> first "token" event, through the real server; and the speech
// recogniser alone, whose real-time factor dominates that figure.
#include <benchmark/benchmark.h>

#include <chrono>

#include "fixtures.h"
#include "flac_decode.h"
#include "recognizer.h"

namespace velmora_server::bench {
namespace {

void BM_UploadToFirstToken(benchmark::State& state) {
  auto& server = shared_server();
  const std::string flac = ten_second_recording();
  auto cli = test::client_for(server);
  const std::string token =
      cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")->get_header_value("set-auth-token");
  const std::string boundary = "benchBoundary";
  for (auto _ : state) {
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/v1/transcribe/stream";
    req.set_header("Authorization", "Bearer " + token);
    req.set_header("Content-Type", "multipart/form-data; boundary=" + boundary);
    req.body = test::multipart_body(boundary, flac, {{"enhancementLevel", "STANDARD"}});
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> first_token{0};
    std::string received;
    req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
      received.append(data, size);
      if (first_token.count() == 0 && received.find("\"type\":\"token\"") != std::string::npos)
        first_token = std::chrono::steady_clock::now() - start;
      return true;
    };
    auto res = cli.send(req);
    if (!res || res->status != 200 || first_token.count() == 0) {
      state.SkipWithError("no token event");
      break;
    }
    state.SetIterationTime(first_token.count());
  }
  state.counters["audio_s"] = kRecordingSeconds;
}
BENCHMARK(BM_UploadToFirstToken)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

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
BENCHMARK(BM_RecognizeTenSeconds)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
}  // namespace velmora_server::bench
