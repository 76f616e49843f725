#pragma once
// Request and response helpers shared by the route files.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http.h"

namespace velmora_server {

using nlohmann::json;

inline constexpr std::size_t kMaxJsonBody = kDefaultBodyLimit;

void send_json(Response& res, int status, const json& body);
// Error bodies carry the text twice: as `message` and as `error.message`, the two places clients read.
void send_error(Response& res, int status, const std::string& message, const std::string& code);

// The JSON object of the request body ("" counts as {}); on failure the error response is set.
// A body must come as application/json: a web page can send other types across sites without
// asking first.
std::optional<json> read_json_object(const Request& req, Response& res);

// Optional string field: absent or null gives "", another type sets `wrong_type`.
std::string string_field(const json& body, const char* key, bool& wrong_type);

std::optional<std::string> bearer_token(const Request& req);

// app://localhost, and http://127.0.0.1:<port> or http://localhost:<port> (the pages under test).
bool is_allowed_origin(const std::string& origin);
// The Host header names this service: a loopback name (127.0.0.1, localhost, [::1]) or one of
// `public_hosts`, with or without a port.
bool is_allowed_host(const std::string& host, const std::vector<std::string>& public_hosts);
void add_cors_headers(const Request& req, Response& res);

bool looks_like_email(const std::string& email);
bool is_language_code(const std::string& code);  // "auto", "en", "nl-twents", ...
std::string trim(const std::string& text);
// Characters (code points) of UTF-8 text.
std::size_t characters(const std::string& utf8);
// True when UTF-8 text holds a control character (U+0000-U+001F, U+007F-U+009F) or an invisible
// character that changes how the text around it is shown (bidirectional marks, embeddings,
// overrides and isolates; line and paragraph separators).
bool has_control(const std::string& text);
std::string lower(std::string text);

}  // namespace velmora_server
