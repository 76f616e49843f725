// Decoding throughput of the event stream: a large synthetic body, framed and decoded the way the
// stream reader does it, in network-sized chunks.
#include <benchmark/benchmark.h>

#include <string>

#include "transcribe/sse.h"
#include "transcribe/stream_event.h"

namespace velmora_desktop::transcribe {
namespace {

// Returns `tokens` + 2 events: one stt_done, the numbered tokens, then one done. A blank line ends
// each event.
std::string synthetic_stream(std::size_t tokens) {
    std::string body = "data: {\"type\":\"stt_done\",\"rawTranscript\":\"een lange zin\",\"language\":\"nl\"}\n\n";
    for (std::size_t i = 0; i < tokens; ++i) {
        body += "event: token\ndata: {\"type\":\"token\",\"token\":\" woord";
        body += std::to_string(i);
        // Tokens 0, 10, 20 and so on carry two multi-byte UTF-8 characters and end their data line
        // in CRLF, so chunk cuts can also fall inside a character or a line ending.
        body += i % 10 == 0 ? " caf\xC3\xA9 \xE2\x80\x94\"}\r\n\n" : "\"}\n\n";
    }
    body += "data: {\"type\":\"done\",\"id\":\"t-1\",\"polishedText\":\"...\",\"processingMs\":1234}\n\n";
    return body;
}

void BM_StreamDecoding(benchmark::State& state) {
    const std::string body = synthetic_stream(100'000);
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    std::size_t events = 0;
    for (auto _ : state) {
        // A fresh buffer per pass keeps bytes of the previous pass out of this one.
        SseBuffer buffer;
        for (std::size_t at = 0; at < body.size(); at += chunk) {
            // substr clamps the length, so the last chunk may be shorter than `chunk`.
            append_chunk(buffer, std::string_view(body).substr(at, chunk));
            for (const std::string& line : take_data_lines(buffer)) {
                Decoded d = decode_event(line);
                events += d.event.has_value();
                benchmark::DoNotOptimize(d);
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    // `events` adds up over all passes, hence the division: if every event decodes, the counter
    // shows 100,002.
    state.counters["events"] = benchmark::Counter(static_cast<double>(events) / state.iterations());
}
BENCHMARK(BM_StreamDecoding)->Arg(512)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

// Same body and chunk size as the 16 KiB run above but without decode_event, so the gap between
// the two is the cost of decoding.
void BM_FramingOnly(benchmark::State& state) {
    const std::string body = synthetic_stream(100'000);
    for (auto _ : state) {
        SseBuffer buffer;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < body.size(); at += 16 * 1024) {
            append_chunk(buffer, std::string_view(body).substr(at, 16 * 1024));
            lines += take_data_lines(buffer).size();
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FramingOnly)->Unit(benchmark::kMillisecond);

// One event arriving in many small pieces: the framing must not rescan what it has seen.
void BM_LargeEventInSmallChunks(benchmark::State& state) {
    // The body is 1,048,617 bytes, so it takes 4,097 pieces, and the closing blank line comes only
    // in the last. Rescanning from the start at each piece would read about 2 GiB.
    const std::string body = "data: {\"type\":\"done\",\"polishedText\":\"" + std::string(1 << 20, 'x') + "\"}\n\n";
    for (auto _ : state) {
        SseBuffer buffer;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < body.size(); at += 256) {
            append_chunk(buffer, std::string_view(body).substr(at, 256));
            lines += take_data_lines(buffer).size();
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_LargeEventInSmallChunks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora_desktop::transcribe

BENCHMARK_MAIN();
