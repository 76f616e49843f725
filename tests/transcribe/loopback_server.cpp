/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: serve reads
 * one request, records it, then hands the socket to the test's handler, which writes the raw
 * answer. The socket is closed when the handler returns, unless the handler has reset it. mutex_
 * guards the recorded requests and the list of threads, and changed_ wakes tests that wait for a
 * request. Destruction first opens the gate for stalled handlers, then stops the acceptor and
 * joins the threads.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace velmora_desktop::testing {

void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::wait(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return open_; });
}

bool Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a
        // client that has gone into false instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Connection::reset() {
    // Lingering for zero seconds makes close drop unsent data and send a reset. The fd of -1 then
    // tells serve not to close a number that another thread may have got meanwhile.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    fd = -1;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0)
        throw std::runtime_error("cannot listen on loopback");
    // The address was bound with port 0, so the system chose a free port; it is read back here for
    // origin().
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        while (true) {
            const int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

LoopbackServer::~LoopbackServer() {
    released.open();
    // Wakes the acceptor out of its blocking accept, which then fails and ends the loop; on Linux
    // close alone would not.
    shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    // No lock is needed: after the acceptor has been joined nothing adds to the list.
    for (auto& t : connections_) t.join();
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ReceivedRequest> LoopbackServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackServer::wait_for_requests(std::size_t count, int timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
}

void LoopbackServer::serve(int fd) {
    std::string data;
    char buf[65536];
    std::size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return (void)::close(fd);
        data.append(buf, static_cast<std::size_t>(n));
    }
    ReceivedRequest request;
    std::string_view head(data.data(), header_end);
    const auto first_end = head.find("\r\n");
    std::string_view first = head.substr(0, first_end);
    request.method = std::string(first.substr(0, first.find(' ')));
    first.remove_prefix(request.method.size() + 1);
    request.path = std::string(first.substr(0, first.find(' ')));
    std::string_view rest = first_end == std::string_view::npos ? "" : head.substr(first_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        const auto colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers[name] = std::string(value);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    // A chunked request has no Content-Length, so length is 0: the handler gets only the body
    // bytes that came with the headers and reads the rest from the socket itself.
    const std::size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.body.append(buf, static_cast<std::size_t>(n));
    }
    {
        // Recorded before the handler runs, so a test can see a request whose answer is still
        // being written or held back.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();
    Connection connection{fd};
    handler_(connection, request);
    if (connection.fd >= 0) ::close(connection.fd);
}

std::vector<MultipartPart> parse_multipart(const ReceivedRequest& request) {
    std::vector<MultipartPart> parts;
    const std::string& type = request.headers.at("content-type");
    const std::string delimiter = "--" + type.substr(type.find("boundary=") + 9);
    std::size_t pos = request.body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // Two dashes right behind the delimiter mark the end of the body.
        if (request.body.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CRLF after the delimiter
        const std::size_t head_end = request.body.find("\r\n\r\n", pos);
        const std::size_t next = request.body.find("\r\n" + delimiter, head_end);
        parts.push_back({request.body.substr(pos, head_end - pos),
                         request.body.substr(head_end + 4, next - head_end - 4)});
        // Steps over the CRLF that belongs to the delimiter, so pos is at the dashes again, as at
        // the start of the loop.
        pos = next + 2;
    }
    return parts;
}

}  // namespace velmora_desktop::testing
