#include "http_util.h"

#include <algorithm>
#include <regex>

namespace velmora_server {

void send_json(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(Response& res, int status, const std::string& message, const std::string& code) {
  send_json(res, status, {{"message", message}, {"code", code}, {"error", {{"message", message}, {"code", code}}}});
}

std::optional<json> read_json_object(const Request& req, Response& res) {
  if (req.body.size() > kMaxJsonBody) {
    send_error(res, 413, "Request body too large", "BODY_TOO_LARGE");
    return std::nullopt;
  }
  if (trim(req.body).empty()) return json::object();
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    send_error(res, 400, "Request body must be a JSON object", "INVALID_JSON");
    return std::nullopt;
  }
  return body;
}

std::string string_field(const json& body, const char* key, bool& wrong_type) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  if (!it->is_string()) {
    wrong_type = true;
    return "";
  }
  return it->get<std::string>();
}

std::optional<std::string> bearer_token(const Request& req) {
  const std::string value = req.header("Authorization");
  if (value.size() <= 7 || lower(value.substr(0, 7)) != "bearer ") return std::nullopt;
  std::string token = trim(value.substr(7));
  if (token.empty() || token.size() > 200) return std::nullopt;
  return token;
}

bool is_allowed_origin(const std::string& origin) {
  static const std::regex loopback(R"(^http://(127\.0\.0\.1|localhost)(:[0-9]{1,5})?$)");
  return origin == "app://localhost" || std::regex_match(origin, loopback);
}

void add_cors_headers(const Request& req, Response& res) {
  res.set_header("Vary", "Origin");
  const std::string origin = req.header("Origin");
  if (origin.empty() || !is_allowed_origin(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  res.set_header("Access-Control-Expose-Headers", "set-auth-token");
  res.set_header("Access-Control-Max-Age", "600");
}

bool looks_like_email(const std::string& email) {
  static const std::regex pattern(R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+$)");
  return email.size() <= 254 && std::regex_match(email, pattern);
}

bool is_language_code(const std::string& code) {
  static const std::regex pattern(R"(^(auto|[a-z]{2,3}(-[a-z0-9]{2,8})*)$)");
  return code.size() <= 32 && std::regex_match(code, pattern);
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace velmora_server
