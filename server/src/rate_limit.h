#pragma once
// Counting limits: at most `limit` events per key within a sliding window of `window` seconds (two
// fixed windows, the previous one weighted by how much of it still overlaps). Keys are client
// addresses, account ids or e-mail addresses. Counted in memory, or in a shared store (so that
// several instances on one database count together). Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora_server {

struct Database;

// The decision for one more event in the window that began at `start`, with `current` events in
// it and `previous` in the one before: 0 when it is within the limit, else the seconds to wait (>= 1).
std::int64_t sliding_window_wait(int limit, std::int64_t window_ms, std::int64_t now_ms, std::int64_t start,
                                 std::int64_t current, std::int64_t previous);

class RateLimiter {
public:
    // With `shared`, counts are kept in that store under `name` instead of in memory.
    RateLimiter(int limit, std::int64_t window_seconds, Database* shared = nullptr, std::string name = "")
        : limit_(limit), window_ms_(window_seconds * 1000), shared_(shared), name_(std::move(name)) {}

    // Counts one event for `key` at `now_ms` when it is within the limit and returns 0; otherwise
    // counts nothing and returns the seconds until an event would be allowed again (>= 1). Shared
    // counts go by the wall clock instead of `now_ms`.
    std::int64_t take(const std::string& key, std::int64_t now_ms);

    int limit() const { return limit_; }

private:
    struct Slot {
        std::int64_t window_start = 0;  // start of the current fixed window
        int current = 0;
        int previous = 0;
    };
    void prune(std::int64_t now_ms);

    const int limit_;
    const std::int64_t window_ms_;
    Database* const shared_;
    const std::string name_;
    std::mutex mutex_;
    std::unordered_map<std::string, Slot> slots_;
    std::int64_t last_prune_ms_ = 0;
};

}  // namespace velmora_server
