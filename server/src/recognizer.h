#pragma once
// Offline English speech recognition with pocketsphinx. A pool holds up to `size` decoders (each
// holds the language model in memory); a recognition borrows one and waits while all are busy.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora_server {

struct RecognizerPool;

struct PoolDeleter {
  void operator()(RecognizerPool* pool) const;
};
using RecognizerPoolPtr = std::unique_ptr<RecognizerPool, PoolDeleter>;

// Builds the pool and its first decoder, so a missing model is reported at start. On failure
// returns null and sets `error`.
RecognizerPoolPtr make_recognizer_pool(const std::string& model_dir, int size, std::string& error);

struct Recognition {
  std::string text;   // lower-case words separated by single spaces; "" for silence
  std::string error;  // "" on success
};

// Thread-safe. `samples`: 16 kHz mono 16-bit.
Recognition recognize(RecognizerPool& pool, const std::vector<std::int16_t>& samples);

}  // namespace velmora_server
