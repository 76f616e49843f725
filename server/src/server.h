#pragma once
// The service: shared services, the route table and the answer to one request, independent of
// the HTTP library that carries it (http_server.h).
#include <nlohmann/json.hpp>
#include <optional>

#include "background.h"
#include "db.h"
#include "http.h"
#include "recognizer.h"
#include "settings.h"
#include "store.h"
#include "transcription_queue.h"

namespace velmora_server {

struct Services {
  Settings settings;
  Database db;
  RecognizerPoolPtr recognizers;
  // Recognises the pieces of every recording on `recognizers`; after them, so it stops first.
  std::unique_ptr<TranscriptionQueue> transcriptions;
  // Last, so it is destroyed first: streamed work still running finishes while the rest exists.
  Background background;
};

// Every route of the service.
void install_routes(Router& router, Services& services);

void add_auth_routes(Router& router, Services& services);
void add_data_routes(Router& router, Services& services);
void add_transcribe_routes(Router& router, Services& services);

// Checks that need only the request line and headers, made before the body is read (its
// announced length). True when `res` holds the refusal; the connection is then closed.
bool refuse_before_body(const Request& head, Response& res, const Services& services);

// The whole answer to a request: CORS, routing, error bodies, exceptions and the log line.
// `start` is when the request began to arrive. Any thread.
void handle_request(const Router& router, Services& services, const Request& req, Response& res,
                    std::chrono::steady_clock::time_point start);

// A stored transcription as the API shows it (camel-case keys).
nlohmann::json transcription_json(const Transcription& t);

// The user of the request's bearer session; without one answers 401 and returns none.
std::optional<User> require_user(const Request& req, Response& res, Services& services);

}  // namespace velmora_server
