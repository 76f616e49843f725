#include "server.h"

#include <chrono>

#include "http_util.h"
#include "log.h"

namespace velmora_server {
namespace {

// A request is handled start to end on one worker thread, so its start time can live here.
thread_local std::chrono::steady_clock::time_point request_start;

bool is_upload_path(const std::string& path) {
  return path == "/api/v1/transcribe" || path == "/api/v1/transcribe/stream";
}

std::string too_large_text(const Services& s) {
  return "Recording too large (at most " + std::to_string(s.settings.max_upload_bytes / (1024 * 1024)) + " MiB)";
}

// Answers 413 from the announced length of an oversized body, before it is read. True when refused.
bool refuse_oversized(const httplib::Request& req, httplib::Response& res, const Services& s) {
  if (!req.has_header("Content-Length")) return false;
  const auto length = req.get_header_value<std::uint64_t>("Content-Length");
  const bool upload = is_upload_path(req.path);
  if (upload ? length <= s.settings.max_upload_bytes + 64 * 1024 : length <= kMaxJsonBody) return false;
  send_error(res, 413, upload ? too_large_text(s) : "Request body too large", "PAYLOAD_TOO_LARGE");
  res.set_header("Connection", "close");
  return true;
}

const char* default_message(int status) {
  switch (status) {
    case 400: return "Bad request";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 413: return "Request body too large";
    case 414: return "Request URI too long";
    default: return status >= 500 ? "Internal server error" : "Request failed";
  }
}

void add_pages(httplib::Server& server, Services& services) {
  auto page = [&services](const char* title, const std::string& text) {
    return [&services, title, text](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<!doctype html><meta charset=utf-8><title>") + title + "</title><h1>" + title +
                          "</h1><p>" + text + "</p><p>Latest desktop version: " + services.settings.latest_version +
                          "</p>",
                      "text/html; charset=utf-8");
    };
  };
  server.Get("/", page("Velmora service", "This is a Velmora service. Point the desktop app at this address."));
  server.Get("/download", page("Download Velmora", "Build the desktop app from its source repository."));
  server.Get("/dashboard", page("Velmora dashboard", "Your recent transcriptions are shown in the desktop app."));
  server.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"status", "ok"}, {"version", VELMORA_SERVER_VERSION}});
  });
}

}  // namespace

std::optional<User> require_user(const httplib::Request& req, httplib::Response& res, Services& services) {
  auto token = bearer_token(req);
  if (!token) {
    send_error(res, 401, "Not authenticated", "UNAUTHORIZED");
    return std::nullopt;
  }
  auto user = user_for_session(services.db, *token);
  if (!user) send_error(res, 401, "Session expired or not valid; please sign in again", "UNAUTHORIZED");
  return user;
}

void install_routes(httplib::Server& server, Services& services) {
  // Uploads may reach the cap plus the multipart framing; every other body is checked smaller below.
  server.set_payload_max_length(services.settings.max_upload_bytes + 64 * 1024);

  server.set_pre_routing_handler([&services](const httplib::Request& req, httplib::Response& res) {
    request_start = std::chrono::steady_clock::now();
    add_cors_headers(req, res);
    if (req.method == "OPTIONS") {
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (refuse_oversized(req, res, services)) return httplib::Server::HandlerResponse::Handled;
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // A client that asks before sending a large body (Expect: 100-continue, as libcurl does) hears
  // about the limit before uploading anything.
  server.set_expect_100_continue_handler([&services](const httplib::Request& req, httplib::Response& res) {
    request_start = std::chrono::steady_clock::now();
    add_cors_headers(req, res);
    return refuse_oversized(req, res, services) ? 413 : 100;
  });

  server.set_error_handler(httplib::Server::HandlerWithResponse([&services](const httplib::Request& req,
                                                                             httplib::Response& res) {
    if (!res.body.empty() || res.is_chunked_content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    if (!res.has_header("Vary")) add_cors_headers(req, res);  // errors raised before routing
    std::string message = default_message(res.status);
    if (res.status == 413 && is_upload_path(req.path)) message = too_large_text(services);
    const int status = res.status;
    send_error(res, status, message, status == 404 ? "NOT_FOUND" : "HTTP_ERROR");
    return httplib::Server::HandlerResponse::Handled;
  }));

  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::server().error("event=exception method={} path={} error=\"{}\"", req.method, req.path, what);
    send_error(res, 500, "Internal server error", "INTERNAL");
  });

  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start).count();
    log::server().info("event=request method={} path={} status={} ms={:.1f} remote={}", req.method, req.path,
                       res.status, ms, req.remote_addr);
  });

  add_pages(server, services);
  add_auth_routes(server, services);
  add_data_routes(server, services);
  add_transcribe_routes(server, services);
}

}  // namespace velmora_server
