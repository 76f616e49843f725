#pragma once
// The service: shared services, the route table and the answer to one request, independent of
// the HTTP library that carries it (http_server.h).
#include <nlohmann/json.hpp>
#include <optional>

#include "background.h"
#include "db.h"
#include "http.h"
#include "rate_limit.h"
#include "recognizer.h"
#include "settings.h"
#include "store.h"
#include "transcription_queue.h"
#include "work_pool.h"

namespace velmora_server {

// The counting limits of the settings, each over its own window.
struct Limits {
    // With `shared` (a store several instances use) the counts are kept there.
    explicit Limits(const Settings& s, Database* shared = nullptr)
        : client(s.client_rate, 60, shared, "client"),
          auth(s.auth_rate, 60, shared, "auth"),
          account(s.account_rate, 60, shared, "account"),
          guests(s.guests_per_hour, 3600, shared, "guests"),
          codes(s.codes_per_hour, 3600, shared, "codes"),
          client_codes(s.client_codes_per_hour, 3600, shared, "client_codes") {}
    RateLimiter client;        // every request, by client address
    RateLimiter auth;          // /api/auth requests, by client address
    RateLimiter account;       // requests of a signed-in account, by account id
    RateLimiter guests;        // new guest accounts, by client address
    RateLimiter codes;         // mailed codes, by e-mail address
    RateLimiter client_codes;  // mailed codes, by client address
};

struct Services {
    Settings settings;
    Database db;
    RecognizerPoolPtr recognizers;
    // Recognises the pieces of every recording on `recognizers`; after them, so it stops first.
    std::unique_ptr<TranscriptionQueue> transcriptions;
    std::unique_ptr<Limits> limits;  // made from the settings before serving
    // Password hashing, off the HTTP threads, with its own bounded queue; before the store closes.
    std::unique_ptr<WorkPool> hashing;
    // Last, so it is destroyed first: streamed work still running finishes while the rest exists.
    Background background;
};

// Every route of the service.
void install_routes(Router& router, Services& services);

void add_auth_routes(Router& router, Services& services);
void add_data_routes(Router& router, Services& services);
void add_transcribe_routes(Router& router, Services& services);
void add_live_routes(Router& router, Services& services);

// Checks that need only the request line and headers, made before any of the body is read: framing,
// the path, the route's body limit against the announced length, the rate limits, host and origin,
// and the session of routes that check it from the head (which sets `head.head_user`). True when
// `res` holds the refusal.
bool refuse_before_body(const Router& router, Request& head, Response& res, Services& services);

// 503 with Retry-After: the database server cannot be reached (it is tried again at the next request).
void send_database_unavailable(Response& res);

// The request's log line.
void log_request(const Request& req, int status, std::chrono::steady_clock::time_point start);

// The whole answer to a request: CORS, routing, error bodies, exceptions and the log line.
// `start` is when the request began to arrive. Any thread.
void handle_request(const Router& router, Services& services, const Request& req, Response& res,
                    std::chrono::steady_clock::time_point start);

// Counts one event against `limiter`; when over the limit answers 429 with Retry-After and
// returns false.
bool within_limit(RateLimiter& limiter, const std::string& key, Response& res);

// Audio counted against an account's daily quota.
struct AudioCharge {
    std::string user_id;
    std::int64_t day = 0;  // UTC day, days since 1970
    std::int64_t audio_ms = 0;
};
// Counts `audio_ms` about to be recognised against the account's audio of the day. When that would
// pass the daily quota answers 429 with Retry-After and the time the quota resets (00:00 UTC), and
// returns none.
std::optional<AudioCharge> charge_audio(Services& s, const std::string& user_id, std::int64_t audio_ms,
                                        Response& res);
// Gives back a charge whose audio will not be recognised after all.
void refund_audio(Services& s, const AudioCharge& charge);

// A user as every answer shows it (camel-case keys).
nlohmann::json user_json(const User& u);

// A stored transcription as the API shows it (camel-case keys).
nlohmann::json transcription_json(const Transcription& t);

// Runs `work` on the hashing threads and sends what it writes into its response; the route's
// answer is deferred meanwhile. When the hashing queue is full answers 503 with Retry-After at once.
void answer_after_hashing(Services& s, Response& res, std::function<void(Response&)> work);

// The user of the request's bearer session; without one answers 401 and returns none.
std::optional<User> require_user(const Request& req, Response& res, Services& services);

}  // namespace velmora_server
