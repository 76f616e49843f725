// Several users dictating at once against one service, each as the program sends a dictation:
// the capture's samples go to the program's own RecordingEncoder in the encode worker's steps
// (every kEncodePeriod, in real time from a common start) and the FLAC bytes it makes go out over
// the program's own chunked request to <api>/transcribe/live while the user "speaks". Every client
// lets go at the same instant: the rest of the samples is encoded, the body ended, and the answer
// read with the program's event parser. With --mode upload the same recording is encoded first
// and, at the common release, uploaded whole to <api>/transcribe/stream instead.
//
//   velmora_live_clients --api http://127.0.0.1:8787/api/v1 --audio speech.f32 [--rate 48000]
//                        [--channels 2] [--mode live|upload] [--level STANDARD] TOKEN...
//
// The audio is raw 32-bit float samples, interleaved (sox in.wav -t f32 out.f32). One token per
// client (one live dictation per session at a time). Prints one JSON line per client, times in
// ms from its release: "bodyEnd" (the body fully sent; live only), "firstToken", "done"; and
// "bytes", "text" or "error". bench/live-users.mjs drives it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/encode_worker.h"
#include "audio/encoder.h"
#include "transcribe/form.h"
#include "transcribe/http.h"
#include "transcribe/sse.h"
#include "transcribe/stream_event.h"

namespace {

namespace audio = velmora_desktop::audio;
namespace transcribe = velmora_desktop::transcribe;
namespace http = velmora_desktop::transcribe::http;
using velmora_desktop::Bytes;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string api, audio, mode = "live", level = "STANDARD";
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;
    std::vector<std::string> tokens;
};

struct Result {
    std::optional<double> body_end, first_token, done;
    std::size_t bytes = 0;
    std::string text, error;
};

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Reads the answer's events until "done", an "error" event or the end of the body.
void read_answer(http::Body& body, Clock::time_point release, Result& r) {
    transcribe::SseBuffer buffer;
    for (;;) {
        http::Chunk chunk = http::next_chunk(body, std::chrono::seconds(60));
        if (chunk.kind == http::ChunkKind::End) break;
        if (chunk.kind != http::ChunkKind::Data) {
            r.error = chunk.kind == http::ChunkKind::Timeout ? "no answer for 60 s" : chunk.error;
            return;
        }
        transcribe::append_chunk(buffer, chunk.data);
        for (const std::string& line : transcribe::take_data_lines(buffer)) {
            const transcribe::Decoded d = transcribe::decode_event(line);
            if (!d.event) continue;
            if (d.event->type == "token" && !r.first_token) r.first_token = ms_since(release);
            if (d.event->type == "error") r.error = d.event->message.value_or("error event");
            if (d.event->type == "done") {
                r.done = ms_since(release);
                r.text = d.event->polished_text.value_or("");
                return;
            }
        }
    }
    if (!r.done && r.error.empty()) r.error = "the answer ended without done";
}

// Samples [from, to) of the recording, whole frames, clamped to its end.
std::span<const float> slice(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    to = std::min(to, samples.size());
    return from < to ? std::span<const float>(samples).subspan(from, to - from) : std::span<const float>();
}

void live_client(const Options& o, const std::string& token, const std::vector<float>& samples,
                 Clock::time_point start, Result& r) {
    std::string error;
    http::BodyPtr body = http::open_chunked_post(
        {o.api + "/transcribe/live?enhancementLevel=" + o.level, token, "audio/flac"}, {}, error);
    if (!body) {
        r.error = error;
        return;
    }
    http::UploadResult sent;
    std::thread driver([&] { sent = http::drive_upload(*body); });
    audio::RecordingEncoder encoder(o.rate, o.channels, [&](const std::uint8_t* data, std::size_t size) {
        r.bytes += size;
        http::feed_upload(*body, data, size);
    });
    // The encode worker's visits: every kEncodePeriod it adds what the microphone captured since.
    const double per_ms = o.rate * o.channels / 1000.0;
    const auto period = audio::kEncodePeriod;
    const auto length = std::chrono::milliseconds(static_cast<long>(samples.size() / per_ms));
    std::size_t added = 0;
    for (auto at = start + period; at < start + length; at += period) {
        std::this_thread::sleep_until(at);
        const auto frames =
            static_cast<std::size_t>(std::chrono::duration<double>(at - start).count() * o.rate);
        const std::size_t captured = frames * o.channels;
        encoder.add(slice(samples, added, captured));
        added = std::max(added, std::min(captured, samples.size()));
    }
    std::this_thread::sleep_until(start + length);
    // The release: the worker catches up, finish encodes the last block, transcribe_stream ends the body.
    const auto release = Clock::now();
    encoder.add(slice(samples, added, samples.size()));
    encoder.end_input();
    const audio::FlacResult flac = encoder.finish();
    http::end_upload(*body);
    driver.join();
    if (!flac.ok() || sent.state != http::UploadState::Sent) {
        r.error = !flac.ok() ? flac.error : "the live body was not sent: " + sent.error;
        return;
    }
    r.body_end = ms_since(release);
    const http::Head head = http::wait_headers(*body, std::chrono::seconds(60));
    if (head.status != 200) {
        r.error = head.error.empty() ? http::status_text(head.status) : head.error;
        return;
    }
    read_answer(*body, release, r);
}

void upload_client(const Options& o, const std::string& token, const Bytes& flac, Clock::time_point start,
                   Result& r) {
    std::this_thread::sleep_until(start);
    const auto release = Clock::now();
    r.bytes = flac.size();
    http::Response response = http::post_form(
        {o.api + "/transcribe/stream", token, transcribe::build_form(flac, std::nullopt, o.level)}, {});
    if (!response.body || response.status != 200) {
        r.error = response.error.empty() ? http::status_text(response.status) : response.error;
        return;
    }
    read_answer(*response.body, release, r);
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json_ms(const std::optional<double>& ms) {
    if (!ms) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", *ms);
    return buf;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--api")
            o.api = value();
        else if (arg == "--audio")
            o.audio = value();
        else if (arg == "--mode")
            o.mode = value();
        else if (arg == "--level")
            o.level = value();
        else if (arg == "--rate")
            o.rate = static_cast<std::uint32_t>(std::stoul(value()));
        else if (arg == "--channels")
            o.channels = static_cast<std::uint16_t>(std::stoul(value()));
        else if (arg.rfind("--", 0) == 0)
            return std::nullopt;
        else
            o.tokens.push_back(arg);
    }
    if (o.api.empty() || o.audio.empty() || o.tokens.empty() || o.channels == 0 || o.rate == 0 ||
        (o.mode != "live" && o.mode != "upload"))
        return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: velmora_live_clients --api URL --audio FILE.f32 [--rate 48000] [--channels 2]"
                     " [--mode live|upload] [--level STANDARD] TOKEN...\n";
        return 2;
    }
    const Options& o = *options;
    std::ifstream in(o.audio, std::ios::binary);
    std::ostringstream raw;
    raw << in.rdbuf();
    const std::string bytes = raw.str();
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    samples.resize(samples.size() / o.channels * o.channels);
    if (samples.empty()) {
        std::cerr << "no samples in " << o.audio << "\n";
        return 2;
    }

    Bytes flac;
    if (o.mode == "upload") {
        audio::RecordingEncoder encoder(o.rate, o.channels);
        encoder.add(samples);
        encoder.end_input();
        audio::FlacResult whole = encoder.finish();
        if (!whole.ok()) {
            std::cerr << whole.error << "\n";
            return 1;
        }
        flac = std::move(whole.bytes);
    }

    std::vector<Result> results(o.tokens.size());
    std::vector<std::thread> clients;
    // Every client starts (and so lets go) at the same instant.
    const auto start = Clock::now() + std::chrono::milliseconds(200);
    for (std::size_t i = 0; i < o.tokens.size(); ++i)
        clients.emplace_back([&, i] {
            if (o.mode == "live")
                live_client(o, o.tokens[i], samples, start, results[i]);
            else
                upload_client(o, o.tokens[i], flac, start, results[i]);
        });
    for (auto& c : clients) c.join();

    bool ok = true;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        ok = ok && r.error.empty();
        std::cout << "{\"client\":" << i << ",\"mode\":" << json_string(o.mode) << ",\"bytes\":" << r.bytes
                  << ",\"bodyEnd\":" << json_ms(r.body_end) << ",\"firstToken\":" << json_ms(r.first_token)
                  << ",\"done\":" << json_ms(r.done) << ",\"text\":" << json_string(r.text)
                  << ",\"error\":" << (r.error.empty() ? "null" : json_string(r.error)) << "}\n";
    }
    return ok ? 0 : 1;
}
