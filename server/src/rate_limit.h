#pragma once
// Counting limits in memory: at most `limit` events per key within a sliding window of
// `window` seconds (two fixed windows, the previous one weighted by how much of it still
// overlaps). Keys are client addresses, account ids or e-mail addresses. Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora_server {

class RateLimiter {
public:
    RateLimiter(int limit, std::int64_t window_seconds) : limit_(limit), window_ms_(window_seconds * 1000) {}

    // Counts one event for `key` at `now_ms` when it is within the limit and returns 0; otherwise
    // counts nothing and returns the seconds until an event would be allowed again (>= 1).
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
    std::mutex mutex_;
    std::unordered_map<std::string, Slot> slots_;
    std::int64_t last_prune_ms_ = 0;
};

}  // namespace velmora_server
