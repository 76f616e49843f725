#pragma once
// The HTTP layer: accepts connections, reads requests, hands each to handle_request() and sends
// the answer, streamed bodies included. The routes never see the library behind it.
#include <memory>
#include <string>
#include <vector>

#include "http.h"
#include "server.h"

namespace velmora_server {

// The client address a request's limits count: the peer's, or, when the peer is one of
// `trusted_proxies`, the nearest address in X-Forwarded-For that is not a trusted proxy. Without a
// trusted peer the header is ignored (anyone can write it).
std::string client_address(const std::string& peer, const Fields& headers,
                           const std::vector<std::string>& trusted_proxies);

class HttpServer {
public:
    HttpServer(const Router& router, Services& services);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts listening; returns the port (a free one when `port` is 0), or -1.
    int listen(const std::string& host, int port);
    // Serves until stop(); false when serving failed.
    bool run();
    // Any thread: ends run() after the requests in flight are answered.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora_server
