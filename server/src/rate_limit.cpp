#include "rate_limit.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "db.h"
#include "store.h"

namespace velmora_server {

std::int64_t sliding_window_wait(int limit, std::int64_t window_ms, std::int64_t now_ms, std::int64_t start,
                                 std::int64_t current, std::int64_t previous) {
    const double overlap = 1.0 - static_cast<double>(now_ms - start) / static_cast<double>(window_ms);
    const double used = static_cast<double>(current) + static_cast<double>(previous) * overlap;
    if (used + 1 <= limit) return 0;
    // When the current window alone is full, wait for the next one; otherwise wait until enough of
    // the previous window has slid out.
    std::int64_t wait_ms = start + window_ms - now_ms;
    if (current + 1 <= limit && previous > 0) {
        const double needed_overlap =
            static_cast<double>(limit - 1 - current) / static_cast<double>(previous);
        wait_ms = std::min<std::int64_t>(
            wait_ms,
            static_cast<std::int64_t>(std::ceil((1.0 - needed_overlap) * static_cast<double>(window_ms))) -
                (now_ms - start));
    }
    return std::max<std::int64_t>(1, (wait_ms + 999) / 1000);
}

std::int64_t RateLimiter::take(const std::string& key, std::int64_t now_ms) {
    // Instances share no monotonic clock: shared counts are on the wall clock (clocks that differ by
    // a few seconds shift each other's windows by as much).
    // While that store cannot be reached, this instance counts on its own, so the limit still holds
    // for what it serves without the store (its health, its pages) instead of refusing everything.
    // A store that answers but has no connection free is busy, not gone: that is answered 503.
    if (shared_) {
        try {
            return take_shared_count(*shared_, name_, key,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count(),
                                     limit_, window_ms_);
        } catch (const DbUnavailable&) {
            if (shared_->ready && shared_->reachable) throw;
        }
    }
    std::lock_guard lock(mutex_);
    prune(now_ms);
    Slot& slot = slots_[key];
    const std::int64_t start = now_ms - now_ms % window_ms_;
    if (slot.window_start != start) {
        slot.previous = slot.window_start == start - window_ms_ ? slot.current : 0;
        slot.current = 0;
        slot.window_start = start;
    }
    const std::int64_t wait =
        sliding_window_wait(limit_, window_ms_, now_ms, start, slot.current, slot.previous);
    if (wait == 0) ++slot.current;
    return wait;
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
