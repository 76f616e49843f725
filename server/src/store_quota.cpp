// Counts kept in the store, so every instance on the same database counts against the same
// total: the daily audio quota (audio per account and UTC day) and the shared counting limits.
#include "rate_limit.h"
#include "store.h"

namespace velmora_server {

bool take_audio(Database& db, const std::string& user_id, std::int64_t day, std::int64_t audio_ms,
                std::int64_t limit_ms) {
    std::lock_guard lock(db.mutex);
    Transaction tx(db);
    std::int64_t used = 0;
    {
        Statement s(db, "SELECT audio_ms FROM audio_usage WHERE user_id = ?1 AND day = ?2");
        s.bind(1, user_id).bind(2, day);
        if (s.step()) used = s.integer(0);
    }
    if (used + audio_ms > limit_ms) return false;
    Statement(db,
              "INSERT INTO audio_usage (user_id, day, audio_ms) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (user_id, day) DO UPDATE SET audio_ms = audio_usage.audio_ms + excluded.audio_ms")
        .bind(1, user_id)
        .bind(2, day)
        .bind(3, audio_ms)
        .run();
    // Days before yesterday are of no use any more.
    Statement(db, "DELETE FROM audio_usage WHERE user_id = ?1 AND day < ?2")
        .bind(1, user_id)
        .bind(2, day - 1)
        .run();
    tx.commit();
    return true;
}

void give_back_audio(Database& db, const std::string& user_id, std::int64_t day, std::int64_t audio_ms) {
    std::lock_guard lock(db.mutex);
    Statement(db,
              "UPDATE audio_usage SET audio_ms = CASE WHEN audio_ms > ?3 THEN audio_ms - ?3 ELSE 0 END "
              "WHERE user_id = ?1 AND day = ?2")
        .bind(1, user_id)
        .bind(2, day)
        .bind(3, audio_ms)
        .run();
}

std::int64_t take_shared_count(Database& db, const std::string& limiter, const std::string& key,
                               std::int64_t now_ms, int limit, std::int64_t window_ms) {
    const std::int64_t start = now_ms - now_ms % window_ms;
    std::lock_guard lock(db.mutex);
    // Counts of other keys are taken side by side.
    Transaction tx(db, limiter + " " + key);
    std::int64_t current = 0, previous = 0;
    {
        Statement s(db,
                    "SELECT window_start, count FROM rate_counts WHERE limiter = ?1 AND key = ?2 AND "
                    "window_start >= ?3");
        s.bind(1, limiter).bind(2, key).bind(3, start - window_ms);
        while (s.step()) (s.integer(0) == start ? current : previous) = s.integer(1);
    }
    const std::int64_t wait = sliding_window_wait(limit, window_ms, now_ms, start, current, previous);
    if (wait == 0) {
        Statement(db,
                  "INSERT INTO rate_counts (limiter, key, window_start, count) VALUES (?1, ?2, ?3, 1) "
                  "ON CONFLICT (limiter, key, window_start) DO UPDATE SET count = rate_counts.count + 1")
            .bind(1, limiter)
            .bind(2, key)
            .bind(3, start)
            .run();
        if (previous == 0 && current == 0)  // a new window: the ones before the last are of no use
            Statement(db, "DELETE FROM rate_counts WHERE limiter = ?1 AND key = ?2 AND window_start < ?3")
                .bind(1, limiter)
                .bind(2, key)
                .bind(3, start - window_ms)
                .run();
    }
    tx.commit();
    return wait;
}

}  // namespace velmora_server
