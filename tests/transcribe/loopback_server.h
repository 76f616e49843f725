#pragma once
// A raw-socket HTTP server on 127.0.0.1 that a test scripts byte by byte: what to answer, when
// to pause, when to cut the connection. Each connection runs its handler on its own thread.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora_desktop::testing {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A one-way latch the test opens.
struct Gate {
    void open();
    // False if not opened within timeout_ms.
    bool wait(int timeout_ms = 10000);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct Connection {
    int fd = -1;
    bool send(std::string_view bytes);
    // Drops the connection with a reset instead of an orderly close.
    void reset();
};

class LoopbackServer {
public:
    using Handler = std::function<void(Connection&, const ReceivedRequest&)>;
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();  // opens `released`, then waits for every connection to finish
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string origin() const;
    std::vector<ReceivedRequest> requests();
    bool wait_for_requests(std::size_t count, int timeout_ms = 5000);

    Gate released;  // handlers that stall wait on this

private:
    void serve(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> connections_;
};

// The parts of a multipart/form-data body.
struct MultipartPart {
    std::string headers;  // raw header block
    std::string data;
};
std::vector<MultipartPart> parse_multipart(const ReceivedRequest& request);

}  // namespace velmora_desktop::testing
