#pragma once
// Test support for the live route: a FLAC stream in the parts the app's encoder writes, a raw
// chunked request that sends them, and readers of the answer and the server's log.
#include <FLAC/stream_encoder.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace velmora_server::test {

// A FLAC stream as the app's encoder writes it while recording: the header first (its totals
// still unknown), then one frame after another.
struct FlacParts {
    std::string header;
    std::vector<std::string> frames;
    std::string all() const {
        std::string s = header;
        for (const auto& f : frames) s += f;
        return s;
    }
};

inline FlacParts flac_parts(const std::vector<std::int16_t>& mono) {
    FlacParts parts;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 1);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 16000);
    FLAC__stream_encoder_set_compression_level(e, 5);
    auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                    uint32_t, void* data) {
        auto& p = *static_cast<FlacParts*>(data);
        const std::string chunk(reinterpret_cast<const char*>(buffer), bytes);
        if (samples == 0 && p.frames.empty())
            p.header += chunk;
        else if (samples > 0)
            p.frames.push_back(chunk);
        else
            p.frames.back() += chunk;  // a frame written in more than one call
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    FLAC__stream_encoder_init_stream(e, write, nullptr, nullptr, nullptr, &parts);
    std::vector<FLAC__int32> wide(mono.begin(), mono.end());
    FLAC__stream_encoder_process_interleaved(e, wide.data(), static_cast<uint32_t>(wide.size()));
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    return parts;
}

inline std::vector<std::int16_t> silence(double seconds) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), 0);
}

// Voice-like stretches with pauses between them, starting and ending with a pause.
inline std::vector<std::int16_t> phrases(int count, double seconds = 2.0, double pause = 0.7) {
    std::vector<std::int16_t> s = silence(0.5);
    for (int i = 0; i < count; ++i) {
        const auto v = voice(seconds);
        s.insert(s.end(), v.begin(), v.end());
        const auto p = silence(pause);
        s.insert(s.end(), p.begin(), p.end());
    }
    return s;
}

// One live request on a raw connection: the head at once, the body in chunks as the test sends them.
struct LiveUpload {
    int fd = -1;
    LiveUpload(int port, const std::string& token, const std::string& query = "?enhancementLevel=NONE",
               const std::string& type = "audio/flac") {
        fd = connect_raw(port);
        send_raw("POST /api/v1/transcribe/live" + query +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token +
                 "\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n");
    }
    ~LiveUpload() { close(); }
    LiveUpload(const LiveUpload&) = delete;
    LiveUpload& operator=(const LiveUpload&) = delete;

    bool send_raw(const std::string& bytes) {
        return fd >= 0 &&
               ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool chunk(const std::string& bytes) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return send_raw(size + bytes + "\r\n");
    }
    // The body in chunks of about `each` bytes, `pause_ms` apart.
    bool body(const std::string& bytes, std::size_t each, int pause_ms = 0) {
        for (std::size_t at = 0; at < bytes.size(); at += each) {
            if (!chunk(bytes.substr(at, each))) return false;
            if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
        return true;
    }
    bool end() { return send_raw("0\r\n\r\n"); }
    std::string reply(int wait_ms = 60000) { return read_reply(fd, wait_ms); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The body of a chunked response.
inline std::string dechunk(const std::string& reply) {
    const auto head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos) return "";
    if (reply.substr(0, head_end).find("chunked") == std::string::npos) return reply.substr(head_end + 4);
    std::string body;
    std::size_t at = head_end + 4;
    while (at < reply.size()) {
        const auto line_end = reply.find("\r\n", at);
        if (line_end == std::string::npos) break;
        const std::size_t size = std::stoul(reply.substr(at, line_end - at), nullptr, 16);
        if (size == 0) break;
        body += reply.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    return body;
}

inline std::string guest(httplib::Client& cli) {
    return cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")
        ->get_header_value("set-auth-token");
}

inline std::size_t stored(httplib::Client& cli, const std::string& token) {
    auto list = cli.Get("/api/v1/transcriptions?limit=100", {{"Authorization", "Bearer " + token}});
    return json::parse(list->body)["data"].size();
}

inline std::string log_of(const ServerProcess& server) {
    std::ifstream in(server.dir + "/server.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Waits (bounded) until the server's log holds `text` `times` times; the count it reached.
inline std::size_t await_log(const ServerProcess& server, const std::string& text, std::size_t times = 1) {
    std::size_t n = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string log = log_of(server);
        n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        if (n >= times) return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return n;
}

}  // namespace velmora_server::test
