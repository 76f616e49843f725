#include "rate_limit.h"

#include <algorithm>
#include <cmath>

namespace velmora_server {

std::int64_t RateLimiter::take(const std::string& key, std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    prune(now_ms);
    Slot& slot = slots_[key];
    const std::int64_t start = now_ms - now_ms % window_ms_;
    if (slot.window_start != start) {
        slot.previous = slot.window_start == start - window_ms_ ? slot.current : 0;
        slot.current = 0;
        slot.window_start = start;
    }
    const double overlap = 1.0 - static_cast<double>(now_ms - start) / static_cast<double>(window_ms_);
    const double used = slot.current + slot.previous * overlap;
    if (used + 1 <= limit_) {
        ++slot.current;
        return 0;
    }
    // When the current window alone is full, wait for the next one; otherwise wait until enough of
    // the previous window has slid out.
    std::int64_t wait_ms = start + window_ms_ - now_ms;
    if (slot.current + 1 <= limit_ && slot.previous > 0) {
        const double needed_overlap = (limit_ - 1 - slot.current) / static_cast<double>(slot.previous);
        wait_ms = std::min<std::int64_t>(
            wait_ms,
            static_cast<std::int64_t>(std::ceil((1.0 - needed_overlap) * window_ms_)) - (now_ms - start));
    }
    return std::max<std::int64_t>(1, (wait_ms + 999) / 1000);
}

void RateLimiter::prune(std::int64_t now_ms) {
    // Keys idle for two windows count nothing any more; dropping them keeps memory bounded by the
    // keys seen in the last two windows.
    if (now_ms - last_prune_ms_ < window_ms_) return;
    last_prune_ms_ = now_ms;
    for (auto it = slots_.begin(); it != slots_.end();)
        it = it->second.window_start + 2 * window_ms_ <= now_ms ? slots_.erase(it) : std::next(it);
}

}  // namespace velmora_server
