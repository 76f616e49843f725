#pragma once
// Keeps trying to reach a PostgreSQL store that did not answer when the service started, pausing
// longer after each failure, until the store is ready or the service stops. Meanwhile the service
// runs: routes that need the store answer 503 DATABASE_UNAVAILABLE.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora_server {

struct Database;

// The pause after failed attempt `attempt` (1, 2, ...): 1 s, doubling up to kMaxRetryPause.
constexpr std::chrono::seconds kMaxRetryPause{30};
std::chrono::seconds retry_pause(int attempt);
// Whether failed attempt `attempt` gets a log line: each one until the pause stops growing, then
// one in twenty (every ten minutes), so a database down for a day leaves about 150 lines.
bool log_failed_attempt(int attempt);

class StoreConnector {
public:
    // `attempts` were made already (the one at start). `on_ready` runs on the connector's thread
    // once the store is ready; `on_unusable` when the database answered but this build cannot use
    // it (a newer schema): then the attempts stop.
    StoreConnector(Database& db, int attempts, std::function<void()> on_ready,
                   std::function<void(const std::string&)> on_unusable);
    ~StoreConnector();  // stops trying (an attempt under way finishes first)
    StoreConnector(const StoreConnector&) = delete;
    StoreConnector& operator=(const StoreConnector&) = delete;

private:
    void run(int attempts);

    Database& db_;
    std::function<void()> on_ready_;
    std::function<void(const std::string&)> on_unusable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmora_server
