/*
 * Turns requests into checked values and values into JSON responses for the routes. Body reading
 * and token extraction return nullopt on refusal, but only body reading also fills in the error
 * response, through send_error and then send_json, so its caller can just return. The origin, host
 * and text checks are plain predicates that leave the response to the caller. Nothing is shared
 * between calls except the constant compiled patterns.
 */
#include "http_util.h"

#include <algorithm>
#include <regex>

namespace velmora_server {

void send_json(Response& res, int status, const json& body) {
    res.status = status;
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw here,
    // for instance when a message echoes bad client bytes.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(Response& res, int status, const std::string& message, const std::string& code) {
    send_json(res, status,
              {{"message", message}, {"code", code}, {"error", {{"message", message}, {"code", code}}}});
}

std::optional<json> read_json_object(const Request& req, Response& res) {
    if (req.body.size() > kMaxJsonBody) {
        send_error(res, 413, "Request body too large", "BODY_TOO_LARGE");
        return std::nullopt;
    }
    // Parameters and case are ignored: "Application/JSON; charset=utf-8" becomes
    // "application/json". Without a ';', find gives npos and substr keeps the whole value.
    const std::string type =
        lower(trim(req.header("Content-Type").substr(0, req.header("Content-Type").find(';'))));
    const bool empty = trim(req.body).empty();
    // A blank body passes only with no type or the JSON type; blank with text/plain still gets
    // 415.
    if ((!empty || !type.empty()) && type != "application/json") {
        send_error(res, 415, "Send the request body as application/json", "UNSUPPORTED_MEDIA_TYPE");
        return std::nullopt;
    }
    if (empty) return json::object();
    // With exceptions turned off, a syntax error comes back as a discarded value, tested below
    // along with arrays and scalars.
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
        // Set here but never cleared, so one flag, initialised to false by the caller, can cover
        // several fields.
        wrong_type = true;
        return "";
    }
    return it->get<std::string>();
}

std::optional<std::string> bearer_token(const Request& req) {
    const std::string value = req.header("Authorization");
    // "bearer " is seven characters, so a value of that length or less holds no token.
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
    // Set before the early return, so that caches also keep apart the answers that carry no CORS
    // headers.
    res.set_header("Vary", "Origin");
    const std::string origin = req.header("Origin");
    if (origin.empty() || !is_allowed_origin(origin)) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Expose-Headers", "set-auth-token");
    res.set_header("Access-Control-Max-Age", "600");
}

bool is_allowed_host(const std::string& host, const std::vector<std::string>& public_hosts) {
    std::string name = lower(host);
    // Strip the port: "[::1]:8787", "localhost:8787", "example.org".
    const auto colon = name.rfind(':');
    // A colon followed by ']' belongs to an IPv6 address: "[::1]" stays whole, while "[::1]:8787"
    // loses ":8787".
    if (colon != std::string::npos && name.find(']', colon) == std::string::npos) {
        const std::string port = name.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        name.resize(colon);
    }
    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
    // The comparison is exact against a lowercased name without its port, so entries must be
    // stored in that form.
    return std::find(public_hosts.begin(), public_hosts.end(), name) != public_hosts.end();
}

std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    // Continuation bytes look like 10xxxxxx and are skipped: "é" (C3 A9) counts once.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

bool has_control(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7F) return true;
        // Past the end a 0 stands in, which matches none of the ranges below, so a truncated
        // sequence is not reported.
        const unsigned char next = i + 1 < n ? p[i + 1] : 0, third = i + 2 < n ? p[i + 2] : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;  // C1 controls (U+0085 ...)
        if (c == 0xD8 && next == 0x9C) return true;                  // U+061C arabic letter mark
        if (c == 0xE2 && next == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE)))
            return true;  // U+200E/F marks, U+2028/9 separators, U+202A-E embeddings and overrides
        if (c == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9) return true;  // U+2066-9 isolates
    }
    return false;
}

bool looks_like_email(const std::string& email) {
    static const std::regex pattern(R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+$)");
    // The length test comes first, so the regex never runs on long input.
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
