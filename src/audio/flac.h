#pragma once
// FLAC encoding of a recording, complete in memory: "fLaC", metadata, frames.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/wire.h"

namespace velmora_desktop::audio {

struct FlacResult {
    Bytes bytes;        // the whole file on success
    std::string error;  // "FLAC config error: ...", "FLAC encode error: ..." or "FLAC write error: ..."
    bool ok() const { return error.empty(); }
};

// One channel, 16 bits, 16000 Hz, blocks of 4096, with the MD5 of the audio in STREAMINFO.
// `pcm16` holds 16-bit values. A fresh encoder is configured for every call; any thread.
FlacResult encode_flac(std::span<const std::int32_t> pcm16);

// Receives a stream's bytes as the encoder appends them: the header first, then each frame, on the
// thread that feeds the stream. What finish later writes back into STREAMINFO (sample count, MD5,
// frame sizes: bytes 12 to 41 of the file) is not passed on.
using EncodedSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

// The same stream fed piece by piece: when the length is not known up front, finish goes back and
// fills in STREAMINFO (sample count, MD5). The first failure is kept: later pieces are ignored
// and finish reports it. One thread at a time.
class FlacStream {
public:
    // `total_samples_estimate` (0: unknown) only sizes the output buffer and STREAMINFO's first draft.
    explicit FlacStream(std::uint64_t total_samples_estimate = 0, EncodedSink sink = {});
    FlacStream(FlacStream&&) noexcept;
    FlacStream& operator=(FlacStream&&) noexcept;
    ~FlacStream();

    // Encodes what fills whole blocks and keeps the rest for later; false once the stream has failed.
    bool add(std::span<const std::int32_t> pcm16);
    // Encodes the last block and returns the file, or the first failure. Call once.
    FlacResult finish();

private:
    class Encoder;
    std::unique_ptr<Encoder> encoder_;
    std::string error_;
};

}  // namespace velmora_desktop::audio
