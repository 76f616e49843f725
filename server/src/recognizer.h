#pragma once
// Offline English speech recognition with pocketsphinx. A pool holds `size` decoders (each holds
// the language model in memory), all loaded when the pool is made; a recognition borrows one and
// waits while all are busy.
#include <cstddef>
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

// The decoder's search settings as pocketsphinx arguments ("-name", "value", ...). The defaults
// were chosen by measuring speed and word error rate on the service's speech set (see README).
std::vector<std::string> default_decoder_args();

// Splits "-beam 1e-40 -ds 2" into its words; an empty text gives no arguments.
std::vector<std::string> split_decoder_args(const std::string& text);

// Builds the pool and loads all its decoders, so a missing model or a bad argument is reported at
// start and no request pays for loading. `decoder_args` come after the defaults, so they override them. On
// failure returns null and sets `error`.
RecognizerPoolPtr make_recognizer_pool(const std::string& model_dir, int size, std::string& error,
                                       const std::vector<std::string>& decoder_args = {});

int pool_size(const RecognizerPool& pool);

struct RecognizedWord {
    std::string word;       // as in `text`
    std::size_t begin = 0;  // first sample, from the start of the samples recognised
    std::size_t end = 0;    // one past the last
};

struct Recognition {
    std::string text;                        // lower-case words separated by single spaces; "" for silence
    std::string error;                       // "" on success
    std::vector<RecognizedWord> words = {};  // the words of `text` with their times
};

// The words of `r` whose middle lies in [from, to) (samples, counted like the words' times),
// separated by single spaces: how two overlapping pieces share the words of their overlap.
std::string words_between(const Recognition& r, std::size_t from, std::size_t to);

// Thread-safe. `samples`: 16 kHz mono 16-bit; recognised as one utterance.
Recognition recognize(RecognizerPool& pool, const std::int16_t* samples, std::size_t count);
inline Recognition recognize(RecognizerPool& pool, const std::vector<std::int16_t>& samples) {
    return recognize(pool, samples.data(), samples.size());
}

}  // namespace velmora_server
