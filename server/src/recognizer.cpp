#include "recognizer.h"

#include <pocketsphinx.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace velmora_server {

struct RecognizerPool {
  std::string model_dir;
  int size = 1;
  int created = 0;
  std::vector<ps_decoder_t*> idle;
  std::mutex mutex;
  std::condition_variable available;
};

namespace {

ps_decoder_t* new_decoder(const std::string& model_dir) {
  const std::string hmm = model_dir + "/en-us";
  const std::string lm = model_dir + "/en-us.lm.bin";
  const std::string dict = model_dir + "/cmudict-en-us.dict";
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-logfn", "/dev/null", nullptr);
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
    pool.available.wait(lock, [&] { return !pool.idle.empty() || pool.created < pool.size; });
    if (!pool.idle.empty()) {
      decoder = pool.idle.back();
      pool.idle.pop_back();
      return;
    }
    ++pool.created;  // reserve the slot, then load outside the lock (it takes a while)
    lock.unlock();
    decoder = new_decoder(pool.model_dir);
    if (!decoder) {
      std::lock_guard relock(pool.mutex);
      --pool.created;
      pool.available.notify_one();
    }
  }
  ~Lease() {
    if (!decoder) return;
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

RecognizerPoolPtr make_recognizer_pool(const std::string& model_dir, int size, std::string& error) {
  for (const char* part : {"/en-us/mdef", "/en-us.lm.bin", "/cmudict-en-us.dict"}) {
    if (!std::filesystem::exists(model_dir + part)) {
      error = "Speech model not found: " + model_dir + part + " (install pocketsphinx-en-us or set --model-dir)";
      return nullptr;
    }
  }
  RecognizerPoolPtr pool(new RecognizerPool);
  pool->model_dir = model_dir;
  pool->size = std::max(1, size);
  ps_decoder_t* first = new_decoder(model_dir);
  if (!first) {
    error = "Speech model in " + model_dir + " could not be loaded";
    return nullptr;
  }
  pool->idle.push_back(first);
  pool->created = 1;
  return pool;
}

Recognition recognize(RecognizerPool& pool, const std::vector<std::int16_t>& samples) {
  Lease lease(pool);
  if (!lease.decoder) return {"", "Speech model could not be loaded"};
  ps_decoder_t* ps = lease.decoder;
  // Each recording is a stream of its own: a new stream resets the noise and channel estimates
  // that one odd recording would otherwise carry into the next on this decoder.
  if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0) return {"", "Speech recognition could not start"};
  // The whole recording is one utterance (full_utt), so normalisation sees all of it at once.
  if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE) < 0) {
    ps_end_utt(ps);
    return {"", "Speech recognition failed"};
  }
  if (ps_end_utt(ps) < 0) return {"", "Speech recognition failed"};
  int32 score = 0;
  const char* hyp = ps_get_hyp(ps, &score);
  return {hyp ? hyp : "", ""};
}

}  // namespace velmora_server
