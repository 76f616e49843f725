#pragma once
// Decodes an uploaded recording. Only 16 kHz mono 16-bit FLAC is accepted, which is what the
// desktop app sends and what the speech model expects.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora_server {

struct DecodeResult {
    std::vector<std::int16_t> samples;  // 16 kHz mono
    std::string error;                  // "" on success; otherwise a text fit for the client
};

DecodeResult decode_flac(const std::string& bytes, std::size_t max_samples);

}  // namespace velmora_server
