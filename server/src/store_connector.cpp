/*
 * Runs the retries on one background thread: run() waits, tries connect_postgres, then either ends
 * through one of the two callbacks or goes round again. The destructor and that thread share
 * stopping_, guarded by mutex_ and signalled through wake_. The lock is dropped during an attempt
 * and during a callback, so the destructor can set the flag meanwhile, though its join waits for
 * either to return.
 */
#include "store_connector.h"

#include <algorithm>

#include "db.h"
#include "log.h"

namespace velmora_server {

std::chrono::seconds retry_pause(int attempt) {
    // The clamp keeps the shift within 0 to 30, so a large attempt cannot overflow it. Attempt 5
    // gives 16 s; attempt 6 gives 32 s, cut to 30.
    const int doublings = std::clamp(attempt - 1, 0, 30);
    return std::min(kMaxRetryPause, std::chrono::seconds(std::int64_t{1} << doublings));
}

bool log_failed_attempt(int attempt) {
    constexpr int kLogEveryAtMaxPause = 20;
    // Attempt 6 is still logged, as the pause before it was 16 s; from attempt 7 on only multiples
    // of 20 are.
    return attempt <= 1 || retry_pause(attempt - 1) < kMaxRetryPause || attempt % kLogEveryAtMaxPause == 0;
}

StoreConnector::StoreConnector(Database& db, int attempts, std::function<void()> on_ready,
                               std::function<void(const std::string&)> on_unusable)
    : db_(db), on_ready_(std::move(on_ready)), on_unusable_(std::move(on_unusable)) {
    thread_ = std::thread([this, attempts] { run(attempts); });
}

StoreConnector::~StoreConnector() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StoreConnector::run(int attempts) {
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        // The flag is tested before sleeping, so a stop set during an attempt is not missed.
        if (wake_.wait_for(lock, retry_pause(attempts), [this] { return stopping_; })) return;
        lock.unlock();
        const StoreAttempt attempt = connect_postgres(db_);
        ++attempts;
        lock.lock();
        switch (attempt.outcome) {
            case StoreAttempt::Ready:
                log::server().info(
                    "event=database_ready attempts={} waited_s={}", attempts,
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
                        .count());
                lock.unlock();
                on_ready_();
                return;
            case StoreAttempt::Unusable:
                lock.unlock();
                on_unusable_(attempt.error);
                return;
            case StoreAttempt::Unreachable:
                if (log_failed_attempt(attempts))
                    log::server().warn("event=database_unreachable attempt={} retry_in_s={} error=\"{}\"",
                                       attempts, retry_pause(attempts).count(), attempt.error);
                break;
        }
    }
}

}  // namespace velmora_server
