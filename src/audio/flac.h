#pragma once
// FLAC encoding of a finished recording, complete in memory: "fLaC", metadata, frames.
#include <cstdint>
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

}  // namespace velmora_desktop::audio
