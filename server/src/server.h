#pragma once
// The HTTP service: shared services, route installation and the serving loop.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "db.h"
#include "recognizer.h"
#include "settings.h"
#include "store.h"

namespace velmora_server {

struct Services {
  Settings settings;
  Database db;
  RecognizerPoolPtr recognizers;
};

// Installs hooks (CORS, limits, logging, error bodies) and every route.
void install_routes(httplib::Server& server, Services& services);

void add_auth_routes(httplib::Server& server, Services& services);
void add_data_routes(httplib::Server& server, Services& services);
void add_transcribe_routes(httplib::Server& server, Services& services);

// A stored transcription as the API shows it (camel-case keys).
nlohmann::json transcription_json(const Transcription& t);

// The user of the request's bearer session; without one answers 401 and returns none.
std::optional<User> require_user(const httplib::Request& req, httplib::Response& res, Services& services);

}  // namespace velmora_server
