#pragma once
// Decodes a FLAC stream while it is still arriving (a live recording): bytes go in as they come,
// and every frame they complete comes out at once. Holds the same rules as decode_flac (16 kHz
// mono 16-bit, a length cap) and adds the ones a stream in pieces needs: frames must follow one
// another without a gap or a repeat, and the stream must not end inside a frame. Not thread-safe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_server {

class FlacStreamDecoder {
public:
    explicit FlacStreamDecoder(std::size_t max_samples);
    ~FlacStreamDecoder();
    FlacStreamDecoder(const FlacStreamDecoder&) = delete;
    FlacStreamDecoder& operator=(const FlacStreamDecoder&) = delete;

    // Adds the next bytes and appends the samples of every frame they complete to `out`. False
    // once the stream is found bad (error() says why, in words fit for the client).
    bool feed(std::string_view bytes, std::vector<std::int16_t>& out);
    // The stream has ended: decodes what is left. False when it is bad, cut inside a frame or
    // holds no audio.
    bool finish(std::vector<std::int16_t>& out);

    const std::string& error() const { return error_; }
    // Bytes held that are not yet decoded (the start of a frame still arriving).
    std::size_t held_bytes() const { return buffer_.capacity(); }

private:
    struct Callbacks;
    bool run(std::vector<std::int16_t>& out);
    bool fail(std::string message);

    std::size_t max_samples_;
    void* decoder_ = nullptr;  // FLAC__StreamDecoder
    std::string buffer_;       // bytes from stream offset base_ on
    std::uint64_t base_ = 0;
    std::size_t pos_ = 0;            // next byte the decoder reads, in buffer_
    std::uint64_t frame_start_ = 0;  // stream offset where the next undecoded frame starts
    bool metadata_done_ = false;
    bool ended_ = false;
    bool starved_ = false;
    std::uint64_t starved_at_ = 0;  // stream length when a frame was last found incomplete
    bool saw_info_ = false;
    std::uint64_t decoded_ = 0;  // samples decoded so far
    std::vector<std::int16_t>* out_ = nullptr;
    std::string error_;
};

}  // namespace velmora_server
