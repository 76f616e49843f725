#include "http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>

#include "http_util.h"
#include "log.h"

namespace velmora_server {
namespace {

// The packaged cpp-httplib listens with a backlog of 5, so a burst of clients connecting at once
// overflows the accept queue and some connections fail. Calling listen() again on the bound
// socket raises the backlog; the subclass only exposes the socket for that.
struct Library : httplib::Server {
  bool raise_backlog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

// A request is handled start to end on one worker thread, so its start time can live here.
thread_local std::chrono::steady_clock::time_point request_start;

Request convert(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.path = in.path;
  out.body = in.body;
  out.remote_addr = in.remote_addr;
  for (const auto& [k, v] : in.headers) out.headers.emplace_back(k, v);
  for (const auto& [k, v] : in.params) out.query.emplace_back(k, v);
  out.multipart = in.is_multipart_form_data();
  for (const auto& [k, v] : in.files) out.form.emplace_back(k, v.content);
  return out;
}

void apply(const Response& in, httplib::Response& out) {
  out.status = in.status;
  for (const auto& [k, v] : in.headers) out.set_header(k, v);
  if (in.stream) {
    out.set_chunked_content_provider("text/event-stream", [stream = in.stream](std::size_t, httplib::DataSink& sink) {
      std::string bytes;
      auto quiet_since = std::chrono::steady_clock::now();
      for (;;) {
        switch (stream->wait_take(bytes, std::chrono::seconds(1))) {
          case EventStream::Take::Ended: sink.done(); return true;
          case EventStream::Take::Pending:
            if (std::chrono::steady_clock::now() - quiet_since < std::chrono::seconds(10)) continue;
            bytes = EventStream::kHeartbeat;
            [[fallthrough]];
          case EventStream::Take::Data:
            if (!sink.is_writable() || !sink.write(bytes.data(), bytes.size())) {
              stream->mark_gone();
              return false;
            }
            quiet_since = std::chrono::steady_clock::now();
        }
      }
    }, [stream = in.stream](bool) { stream->mark_gone(); });
  } else if (!in.body.empty() || !in.content_type.empty()) {
    out.set_content(in.body, in.content_type);
  }
}

}  // namespace

struct HttpServer::Impl {
  Impl(const Router& r, Services& s) : router(r), services(s) {}
  const Router& router;
  Services& services;
  Library server;
};

HttpServer::HttpServer(const Router& router, Services& services)
    : impl_(std::make_unique<Impl>(router, services)) {
  auto& server = impl_->server;
  const auto threads = static_cast<std::size_t>(services.settings.threads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_tcp_nodelay(true);
  server.set_read_timeout(30);
  // Uploads may reach the cap plus the multipart framing; other bodies are checked smaller.
  server.set_payload_max_length(services.settings.max_upload_bytes + 64 * 1024);

  Impl& impl = *impl_;
  server.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    request_start = std::chrono::steady_clock::now();
    Response refusal;
    if (!refuse_before_body(convert(req), refusal, impl.services)) return httplib::Server::HandlerResponse::Unhandled;
    apply(refusal, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // A client that asks before sending a large body (Expect: 100-continue, as libcurl does) hears
  // about the limit before uploading anything.
  server.set_expect_100_continue_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    request_start = std::chrono::steady_clock::now();
    Response refusal;
    if (!refuse_before_body(convert(req), refusal, impl.services)) return 100;
    apply(refusal, res);
    return 413;
  });
  auto handle = [&impl](const httplib::Request& req, httplib::Response& res) {
    Response answer;
    handle_request(impl.router, impl.services, convert(req), answer, request_start);
    apply(answer, res);
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);
  server.Options(".*", handle);
  server.Patch(".*", handle);
  server.set_error_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    // Errors the library raised before routing (a malformed or oversized request).
    if (!res.body.empty() || res.is_chunked_content_provider_) return;
    Request head = convert(req);
    Response answer;
    add_cors_headers(head, answer);
    send_error(answer, res.status, res.status == 413 ? "Request body too large" : "Bad request", "HTTP_ERROR");
    apply(answer, res);
  });
}

HttpServer::~HttpServer() = default;

int HttpServer::listen(const std::string& host, int port) {
  auto& server = impl_->server;
  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port > 0 && !server.raise_backlog()) log::server().warn("event=backlog_unchanged");
  return port;
}

bool HttpServer::run() { return impl_->server.listen_after_bind(); }

void HttpServer::stop() { impl_->server.stop(); }

}  // namespace velmora_server
