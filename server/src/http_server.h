#pragma once
// The HTTP layer: accepts connections, reads requests, hands each to handle_request() and sends
// the answer, streamed bodies included. The routes never see the library behind it.
#include <memory>
#include <string>

#include "http.h"
#include "server.h"

namespace velmora_server {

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
