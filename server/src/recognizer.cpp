#include "recognizer.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace velmora_server {

struct RecognizerPool {
    std::string model_dir;
    std::vector<std::string> args;
    int size = 1;
    std::vector<ps_decoder_t*> idle;  // loaded and not lent out
    std::mutex mutex;
    std::condition_variable available;
};

namespace {

// `args` outlives every decoder (the parsed configuration may point into it). One at a time:
// loading sets pocketsphinx's process-wide log file, which two loads side by side would close
// under each other.
ps_decoder_t* new_decoder(std::vector<std::string>& args) {
    static std::mutex loading;
    std::lock_guard lock(loading);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
    if (!config) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    return decoder;
}

// Borrows a decoder for one recognition and gives it back to the pool on every path.
struct Lease {
    RecognizerPool& pool;
    ps_decoder_t* decoder = nullptr;

    explicit Lease(RecognizerPool& p) : pool(p) {
        std::unique_lock lock(pool.mutex);
        pool.available.wait(lock, [&] { return !pool.idle.empty(); });
        decoder = pool.idle.back();
        pool.idle.pop_back();
    }
    ~Lease() {
        std::lock_guard lock(pool.mutex);
        pool.idle.push_back(decoder);
        pool.available.notify_one();
    }
};

}  // namespace

void PoolDeleter::operator()(RecognizerPool* pool) const {
    for (auto* d : pool->idle) ps_free(d);
    delete pool;
}

std::vector<std::string> default_decoder_args() {
    // At most 4000 active HMMs a frame (pocketsphinx allows 30000) and a phone lookahead of 3
    // frames (5): about 0.8 of the CPU time with the same words on the speech set and on three
    // other voices; a narrower phone beam was faster still but lost words of another voice.
    return {"-maxhmmpf", "4000", "-pl_window", "3"};
}

std::vector<std::string> split_decoder_args(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

int pool_size(const RecognizerPool& pool) { return pool.size; }

RecognizerPoolPtr make_recognizer_pool(const std::string& model_dir, int size, std::string& error,
                                       const std::vector<std::string>& decoder_args) {
    for (const char* part : {"/en-us/mdef", "/en-us.lm.bin", "/cmudict-en-us.dict"}) {
        if (!std::filesystem::exists(model_dir + part)) {
            error = "Speech model not found: " + model_dir + part +
                    " (install pocketsphinx-en-us or set --model-dir)";
            return nullptr;
        }
    }
    RecognizerPoolPtr pool(new RecognizerPool);
    pool->model_dir = model_dir;
    pool->size = std::max(1, size);
    // Later values of a name replace earlier ones (pocketsphinx refuses a name given twice).
    std::vector<std::string> given = {"-hmm",   model_dir + "/en-us",
                                      "-lm",    model_dir + "/en-us.lm.bin",
                                      "-dict",  model_dir + "/cmudict-en-us.dict",
                                      "-logfn", "/dev/null"};
    for (const auto& list : {default_decoder_args(), decoder_args})
        given.insert(given.end(), list.begin(), list.end());
    if (given.size() % 2 != 0) {
        error = "Decoder arguments must come in pairs (-name value)";
        return nullptr;
    }
    for (std::size_t i = 0; i < given.size(); i += 2) {
        auto same = std::find(pool->args.begin(), pool->args.end(), given[i]);
        while (same != pool->args.end() && (same - pool->args.begin()) % 2 != 0)
            same = std::find(same + 1, pool->args.end(), given[i]);
        if (same != pool->args.end()) {
            *(same + 1) = given[i + 1];
        } else {
            pool->args.push_back(given[i]);
            pool->args.push_back(given[i + 1]);
        }
    }
    // Every decoder is loaded now (each takes about 0.4 s of CPU and 90 MB), so no request waits
    // for a model to load, and no load runs beside a recognition.
    for (int i = 0; i < pool->size; ++i) {
        ps_decoder_t* decoder = new_decoder(pool->args);
        if (!decoder) {
            error = "Speech model in " + model_dir + " could not be loaded with the decoder arguments given" +
                    (i > 0 ? " (decoder " + std::to_string(i + 1) + " of " + std::to_string(pool->size) + ")"
                           : "");
            return nullptr;  // the deleter frees those already loaded
        }
        pool->idle.push_back(decoder);
    }
    return pool;
}

Recognition recognize(RecognizerPool& pool, const std::int16_t* samples, std::size_t count) {
    Lease lease(pool);
    ps_decoder_t* ps = lease.decoder;
    // Each recording is a stream of its own: a new stream resets the noise and channel estimates
    // that one odd recording would otherwise carry into the next on this decoder.
    if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0) return {"", "Speech recognition could not start"};
    // The whole piece is one utterance (full_utt), so normalisation sees all of it at once.
    if (ps_process_raw(ps, samples, count, FALSE, TRUE) < 0) {
        ps_end_utt(ps);
        return {"", "Speech recognition failed"};
    }
    if (ps_end_utt(ps) < 0) return {"", "Speech recognition failed"};
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    Recognition r{hyp ? hyp : "", "", {}};
    // The same best path word by word; silence and noise ("<sil>", "[NOISE]") are not words, and
    // a word's other pronunciations ("the(2)") are the word.
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        std::string word = ps_seg_word(seg);
        if (word.empty() || word.front() == '<' || word.front() == '[') continue;
        if (const auto paren = word.find('('); paren != std::string::npos && paren > 0) word.resize(paren);
        int first = 0, last = 0;
        ps_seg_frames(seg, &first, &last);
        constexpr std::size_t kFrameSamples = 160;  // 10 ms frames
        r.words.push_back({std::move(word), static_cast<std::size_t>(std::max(first, 0)) * kFrameSamples,
                           static_cast<std::size_t>(std::max(last + 1, 0)) * kFrameSamples});
    }
    return r;
}

std::string words_between(const Recognition& r, std::size_t from, std::size_t to) {
    std::string text;
    for (const RecognizedWord& w : r.words) {
        const std::size_t middle = w.begin + (w.end - w.begin) / 2;
        if (middle < from || middle >= to) continue;
        if (!text.empty()) text += ' ';
        text += w.word;
    }
    return text;
}

}  // namespace velmora_server
