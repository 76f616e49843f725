// The HTTP layer on GNU libmicrohttpd: a pool of event-driven threads (epoll), so a connection
// costs a slot, not a thread, while it is slow or idle. Caps: connections in all and per client
// address, request head size (the connection's memory pool) and header count; deadlines: the
// whole request (head and body) must arrive within the request timeout, and a connection with
// nothing to do is closed after the idle timeout. Routes run on the pool threads; a streamed
// answer parks its connection (suspends it) until its producer pushes the next frame.
#include "http_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "http_util.h"
#include "log.h"
#include "multipart.h"

namespace velmora_server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderFields = 100;
constexpr std::size_t kHeadMemory = 32 * 1024;  // request line and headers must fit in here
constexpr auto kHeartbeatAfter = std::chrono::seconds(10);
constexpr auto kSweepEvery = std::chrono::milliseconds(250);

// Whether the other end of a connection has shut down or reset it (nothing is read).
bool peer_hung_up(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One connection as the deadline sweeper sees it.
struct Connection {
    int fd = -1;
    Clock::time_point phase_start;  // when the request now arriving began (or the connection opened)
    bool answering = false;         // the request has arrived; its answer is being made or sent
    Clock::duration deadline{0};    // for the request now arriving, when its route sets one
};

// A streamed answer: the event stream and the parked state of its connection.
struct Streaming {
    std::shared_ptr<EventStream> stream;
    MHD_Connection* connection = nullptr;
    int fd = -1;  // the connection's socket; the library cannot close it while the stream is parked
    std::atomic<bool> parked{false};
    std::atomic<std::int64_t> last_sent_ms{0};
    std::string pending;
    std::size_t offset = 0;
};

// Request bodies held in memory while they arrive and until their request is answered, in all and
// per client address: an upload that would pass either bound is refused instead of read. Once a
// large amount has been given back and little is held, the freed memory is returned to the system.
class BodyBudget {
public:
    BodyBudget(std::size_t total, std::size_t per_client) : total_(total), per_client_(per_client) {}

    bool take(const std::string& client, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        std::size_t& mine = by_client_[client];
        if (held_ + bytes > total_ || mine + bytes > per_client_) {
            if (mine == 0) by_client_.erase(client);
            return false;
        }
        mine += bytes;
        held_ += bytes;
        return true;
    }

    void give_back(const std::string& client, std::size_t bytes) {
        if (bytes == 0) return;
        std::lock_guard lock(mutex_);
        if (auto it = by_client_.find(client); it != by_client_.end()) {
            it->second -= std::min(it->second, bytes);
            if (it->second == 0) by_client_.erase(it);
        }
        held_ -= std::min(held_, bytes);
        given_back_ += bytes;
    }

    // True (once) when the memory given back since the last time is worth returning to the system.
    bool trim_due() {
        std::lock_guard lock(mutex_);
        if (given_back_ < kTrimAfter || held_ > given_back_ / 4) return false;
        given_back_ = 0;
        return true;
    }

private:
    static constexpr std::size_t kTrimAfter = 8u * 1024 * 1024;
    std::mutex mutex_;
    const std::size_t total_, per_client_;
    std::size_t held_ = 0;
    std::size_t given_back_ = 0;
    std::unordered_map<std::string, std::size_t> by_client_;
};

// An answer made on another thread; its connection is parked (suspended) until it is complete.
struct Waiting {
    std::shared_ptr<DeferredAnswer> answer;
    MHD_Connection* connection = nullptr;
    int fd = -1;
    std::atomic<bool> parked{false};
};

// The request being received on a connection.
struct Exchange {
    explicit Exchange(BodyBudget& b) : budget(b) {}
    ~Exchange() { budget.give_back(request.remote_addr, budgeted); }
    BodyBudget& budget;
    std::size_t budgeted = 0;  // bytes of this body counted against the budget
    Request request;
    Clock::time_point start;
    const RouteOptions* route = nullptr;  // of the route the head names: the body limit
    bool refused = false;                 // an answer was queued before the body was read
    std::shared_ptr<Waiting> waiting;     // the answer is being made elsewhere
    Fields early_headers;                 // set before the answer was deferred (CORS)
    std::shared_ptr<BodySink> sink;       // the body goes here as it arrives (routes with open_body)
    std::size_t received = 0;             // body bytes handed to the sink
    bool sink_answered = false;           // the route has answered with the whole body
    // A refusal made while the body arrives: the library sends an answer only once the request is
    // complete, so the rest of the body is read and dropped, and this answers it.
    std::optional<Response> late_refusal;
};

// Decodes %XX in the request target in place, except %00: a NUL would cut the path short
// ("/api/health%00.txt" would read as "/api/health"), so it stays as written and the path is refused.
std::size_t unescape(void*, MHD_Connection*, char* text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    char* out = text;
    for (const char* in = text; *in;) {
        const int high = in[0] == '%' ? hex(in[1]) : -1;
        const int low = high >= 0 ? hex(in[2]) : -1;
        if (low >= 0 && (high | low) != 0) {
            *out++ = static_cast<char>(high * 16 + low);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return static_cast<std::size_t>(out - text);
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string peer_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "";
    char text[INET6_ADDRSTRLEN] = "";
    const sockaddr* addr = info->client_addr;
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

std::string client_address(const std::string& peer, const Fields& headers,
                           const std::vector<std::string>& trusted_proxies) {
    const auto trusted = [&](const std::string& address) {
        return std::find(trusted_proxies.begin(), trusted_proxies.end(), address) != trusted_proxies.end();
    };
    if (!trusted(peer)) return peer;
    // Each proxy appends the address it heard from: walking from the right, the first address that
    // is not a trusted proxy is the client (what lies left of it, the client could have written).
    std::vector<std::string> hops;
    for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), "X-Forwarded-For") != 0) continue;
        for (std::size_t start = 0; start <= value.size();) {
            std::size_t end = value.find(',', start);
            if (end == std::string::npos) end = value.size();
            hops.push_back(trim(value.substr(start, end - start)));
            start = end + 1;
        }
    }
    std::string client = peer;
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        const std::string& hop = *it;
        if (hop.empty() || hop.size() > 45 ||
            hop.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos)
            break;  // not an address: what lies left of it cannot be believed either
        client = hop;
        if (!trusted(hop)) break;
    }
    return client;
}

namespace {

MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Fields*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Set while the service itself queues an answer on this thread.
thread_local bool queuing_own_answer = false;

// The words of an error the HTTP library answers by itself.
std::pair<const char*, const char*> library_error(unsigned status) {
    switch (status) {
        case 400:
            return {"Malformed request", "BAD_REQUEST"};
        case 413:
            return {"Request body too large", "PAYLOAD_TOO_LARGE"};
        case 414:
            return {"Request target too long", "URI_TOO_LONG"};
        case 431:
            return {"Request head too large", "HEADERS_TOO_LARGE"};
        case 501:
            return {"Transfer encoding not supported", "NOT_IMPLEMENTED"};
        case 505:
            return {"HTTP version not supported", "HTTP_VERSION_NOT_SUPPORTED"};
        default:
            return {status >= 500 ? "Internal server error" : "Request failed",
                    status >= 500 ? "INTERNAL" : "HTTP_ERROR"};
    }
}

}  // namespace

}  // namespace velmora_server

// The library answers some faulty requests by itself (a head too large for the connection's
// memory, a malformed request line or header, a bad chunk) with a small HTML page, and offers no
// hook to change it. It queues those answers through its exported MHD_queue_response, which is
// called through the symbol table and so reaches this definition first: the service's own answers
// pass through unchanged, and an error the library made itself is sent in the service's JSON error
// shape instead. The attack tests check both that this definition is the one called and the shape.
extern "C" MHD_Result MHD_queue_response(MHD_Connection* connection, unsigned int status_code,
                                         MHD_Response* response) {
    using Queue = MHD_Result (*)(MHD_Connection*, unsigned int, MHD_Response*);
    static const auto library_queue = reinterpret_cast<Queue>(dlsym(RTLD_NEXT, "MHD_queue_response"));
    if (!library_queue) return MHD_NO;
    if (velmora_server::queuing_own_answer || status_code < 400)
        return library_queue(connection, status_code, response);
    const auto [message, code] = velmora_server::library_error(status_code);
    velmora_server::Response shaped;
    velmora_server::send_error(shaped, static_cast<int>(status_code), message, code);
    MHD_Response* json =
        MHD_create_response_from_buffer(shaped.body.size(), shaped.body.data(), MHD_RESPMEM_MUST_COPY);
    if (!json) return library_queue(connection, status_code, response);
    MHD_add_response_header(json, MHD_HTTP_HEADER_CONTENT_TYPE, shaped.content_type.c_str());
    MHD_add_response_header(json, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = library_queue(connection, status_code, json);
    MHD_destroy_response(json);
    return queued;
}

namespace velmora_server {

struct HttpServer::Impl {
    Impl(const Router& r, Services& s) : router(r), services(s) {}

    const Router& router;
    Services& services;
    MHD_Daemon* daemon = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::map<void*, Connection> connections;       // by socket context
    std::set<std::shared_ptr<Streaming>> streams;  // answers being streamed
    std::set<std::shared_ptr<Waiting>> waiting;    // answers being made on other threads
    BodyBudget budget{services.settings.body_memory_bytes, services.settings.client_body_memory_bytes};

    // --- libmicrohttpd callbacks ---
    static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                 const char*, const char* upload_data, std::size_t* upload_size,
                                 void** con_cls);
    static void on_completed(void* cls, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode);
    static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode code);
    static ssize_t read_stream(void* cls, std::uint64_t, char* buf, std::size_t max);
    static void free_stream(void* cls);

    MHD_Result queue(MHD_Connection* connection, const Request& req, Response& res);
    MHD_Result park(MHD_Connection* connection, Exchange& exchange, Response& res);
    MHD_Result answer_parked(MHD_Connection* connection, Exchange& exchange);
    MHD_Result refuse(MHD_Connection* connection, Exchange& exchange, int status, const std::string& message,
                      const std::string& code, const char* retry_after = nullptr);
    void mark_answering(MHD_Connection* connection, bool answering);
    void set_deadline(MHD_Connection* connection, Clock::duration deadline);
    MHD_Result to_sink(MHD_Connection* connection, Exchange& exchange, const char* data, std::size_t size);
    void sweep();
};

MHD_Result HttpServer::Impl::queue(MHD_Connection* connection, const Request& req, Response& res) {
    MHD_Response* response = nullptr;
    std::shared_ptr<Streaming> streaming;
    if (res.stream) {
        streaming = std::make_shared<Streaming>();
        streaming->stream = res.stream;
        streaming->connection = connection;
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            streaming->fd = info->connect_fd;
        streaming->last_sent_ms = now_ms();
        // MHD owns one reference through the callback's closure; free_stream drops it.
        auto* closure = new std::shared_ptr<Streaming>(streaming);
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Impl::read_stream, closure,
                                                     &Impl::free_stream);
        if (!response) {
            delete closure;
            res.stream->mark_gone();
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    } else {
        response = MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        if (!res.content_type.empty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, res.content_type.c_str());
    }
    for (const auto& [name, value] : res.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    (void)req;
    queuing_own_answer = true;
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
    queuing_own_answer = false;
    MHD_destroy_response(response);
    if (streaming) {
        if (queued == MHD_YES) {
            {
                std::lock_guard lock(mutex);
                streams.insert(streaming);
            }
            // The waker runs on the producer's thread: it resumes the connection when it is parked.
            // A parked connection cannot close, so `connection` is valid while `parked` is true.
            std::weak_ptr<Streaming> weak = streaming;
            streaming->stream->set_waker([weak] {
                if (auto s = weak.lock(); s && s->parked.exchange(false))
                    MHD_resume_connection(s->connection);
            });
        } else {
            streaming->stream->mark_gone();
        }
    }
    return queued;
}

ssize_t HttpServer::Impl::read_stream(void* cls, std::uint64_t, char* buf, std::size_t max) {
    Streaming& s = **static_cast<std::shared_ptr<Streaming>*>(cls);
    if (s.stream->client_gone()) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (s.offset >= s.pending.size()) {
        s.offset = 0;
        switch (s.stream->take(s.pending)) {
            case EventStream::Take::Ended:
                return MHD_CONTENT_READER_END_OF_STREAM;
            case EventStream::Take::Data:
                break;
            case EventStream::Take::Pending:
                if (now_ms() - s.last_sent_ms >= std::chrono::milliseconds(kHeartbeatAfter).count()) {
                    s.pending = EventStream::kHeartbeat;
                    break;
                }
                // Nothing to send: park the connection until the producer pushes (or the heartbeat is due).
                MHD_suspend_connection(s.connection);
                s.parked = true;
                // A frame pushed between take() and parking found nothing to wake: look again.
                {
                    std::string late;
                    const auto state = s.stream->take(late);
                    if (state == EventStream::Take::Data) s.pending = std::move(late);
                    if (state != EventStream::Take::Pending && s.parked.exchange(false))
                        MHD_resume_connection(s.connection);
                }
                return 0;
        }
    }
    const std::size_t n = std::min(max, s.pending.size() - s.offset);
    std::memcpy(buf, s.pending.data() + s.offset, n);
    s.offset += n;
    s.last_sent_ms = now_ms();
    return static_cast<ssize_t>(n);
}

void HttpServer::Impl::free_stream(void* cls) {
    auto* closure = static_cast<std::shared_ptr<Streaming>*>(cls);
    (*closure)->stream->mark_gone();
    delete closure;
}

MHD_Result HttpServer::Impl::refuse(MHD_Connection* connection, Exchange& exchange, int status,
                                    const std::string& message, const std::string& code,
                                    const char* retry_after) {
    exchange.refused = true;
    // The rest of the body is dropped as it arrives: what was held goes back now, not when the
    // client has finished sending (a client that keeps sending would hold it meanwhile).
    budget.give_back(exchange.request.remote_addr, exchange.budgeted);
    exchange.budgeted = 0;
    std::string().swap(exchange.request.body);
    Response refusal;
    add_cors_headers(exchange.request, refusal);
    send_error(refusal, status, message, code);
    if (retry_after) refusal.set_header("Retry-After", retry_after);
    refusal.set_header("Connection", "close");
    log_request(exchange.request, status, exchange.start);
    return queue(connection, exchange.request, refusal);
}

MHD_Result HttpServer::Impl::on_request(void* cls, MHD_Connection* connection, const char* url,
                                        const char* method, const char*, const char* upload_data,
                                        std::size_t* upload_size, void** con_cls) {
    auto& impl = *static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*con_cls);
    if (!exchange) {
        // The head has arrived. Everything that can be decided from it is decided now, before any
        // of the body is read (and before "100 Continue" goes to a client that waits for it).
        exchange = new Exchange(impl.budget);
        *con_cls = exchange;
        exchange->start = Clock::now();
        Request& req = exchange->request;
        req.method = method;
        req.path = url;
        req.remote_addr = peer_address(connection);
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect, &req.headers);
        req.remote_addr =
            client_address(req.remote_addr, req.headers, impl.services.settings.trusted_proxies);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect, &req.query);
        Response refusal;
        if (req.headers.size() > kMaxHeaderFields) {
            add_cors_headers(req, refusal);
            send_error(refusal, 431, "Too many header fields", "HEADERS_TOO_LARGE");
            refusal.set_header("Connection", "close");
        } else {
            bool refused = true;
            try {
                refused = refuse_before_body(impl.router, req, refusal, impl.services);
            } catch (const std::exception& e) {
                // The store failed (or cannot be reached) while checking limits or the session.
                refusal = Response{};
                add_cors_headers(req, refusal);
                if (dynamic_cast<const DbUnavailable*>(&e)) {
                    log::server().error("event=database_unavailable error=\"{}\"", e.what());
                    send_database_unavailable(refusal);
                } else {
                    log::server().error("event=exception error=\"{}\"", e.what());
                    send_error(refusal, 500, "Internal server error", "INTERNAL");
                }
            }
            if (!refused) {
                exchange->route = &impl.router.options_for(req.method, req.path);
                if (!exchange->route->open_body || req.method == "OPTIONS") return MHD_YES;
                exchange->sink = exchange->route->open_body(req, refusal);
                if (exchange->sink) {
                    req.sink = exchange->sink;
                    if (exchange->route->body_deadline_seconds > 0)
                        impl.set_deadline(connection,
                                          std::chrono::seconds(exchange->route->body_deadline_seconds));
                    return MHD_YES;
                }
                if (refusal.status < 400) send_error(refusal, 500, "Internal server error", "INTERNAL");
                add_cors_headers(req, refusal);
                refusal.set_header("Connection", "close");
            }
        }
        exchange->refused = true;
        log_request(req, refusal.status, exchange->start);
        return impl.queue(connection, req, refusal);
    }
    if (exchange->refused) {
        *upload_size = 0;  // the body of a refused request is dropped
        return MHD_YES;
    }
    if (exchange->waiting) return impl.answer_parked(connection, *exchange);
    if (*upload_size > 0 && exchange->late_refusal) {
        *upload_size = 0;
        return MHD_YES;
    }
    if (*upload_size > 0 && exchange->sink) {
        const std::size_t more = *upload_size;
        *upload_size = 0;
        return impl.to_sink(connection, *exchange, upload_data, more);
    }
    if (*upload_size > 0) {
        // A body without a length (chunked) is capped as it arrives.
        Request& req = exchange->request;
        const std::size_t more = *upload_size;
        *upload_size = 0;
        if (req.body.size() + more > exchange->route->max_body)
            return impl.refuse(connection, *exchange, 413, exchange->route->too_large_message,
                               "PAYLOAD_TOO_LARGE");
        // Bodies are held in memory: each counts against the bounds for its client and for all.
        if (!impl.budget.take(req.remote_addr, more)) {
            log::server().warn("event=body_budget_full remote={}", req.remote_addr);
            return impl.refuse(connection, *exchange, 503,
                               "The service is busy receiving other uploads; please try again in a moment",
                               "SERVICE_BUSY", "5");
        }
        exchange->budgeted += more;
        req.body.append(upload_data, more);
        return MHD_YES;
    }
    // The whole request has arrived.
    impl.mark_answering(connection, true);
    Request& req = exchange->request;
    if (exchange->late_refusal) {
        log_request(req, exchange->late_refusal->status, exchange->start);
        return impl.queue(connection, req, *exchange->late_refusal);
    }
    if (auto boundary = multipart_boundary(req.header("Content-Type"))) {
        req.multipart = parse_multipart(req.body, *boundary, req.form);
        if (!req.multipart) req.form.clear();
    }
    Response res;
    exchange->sink_answered = exchange->sink != nullptr;
    handle_request(impl.router, impl.services, req, res, exchange->start);
    req.sink.reset();
    // The route has taken what it needs from the body (a recording is decoded by now).
    std::string().swap(req.body);
    Fields().swap(req.form);
    impl.budget.give_back(req.remote_addr, exchange->budgeted);
    exchange->budgeted = 0;
    if (res.deferred) return impl.park(connection, *exchange, res);
    return impl.queue(connection, req, res);
}

// A body handed over while it arrives: capped like a held one, and the memory its sink holds is
// counted against the same bounds.
MHD_Result HttpServer::Impl::to_sink(MHD_Connection* connection, Exchange& exchange, const char* data,
                                     std::size_t size) {
    Request& req = exchange.request;
    // The sink lets go of everything at once; the rest of the body is dropped unread.
    const auto refuse_late = [&](Response refusal) {
        exchange.sink->abandon();
        exchange.sink_answered = true;
        budget.give_back(req.remote_addr, exchange.budgeted);
        exchange.budgeted = 0;
        add_cors_headers(req, refusal);
        if (refusal.status < 400) send_error(refusal, 400, "Bad request", "HTTP_ERROR");
        refusal.set_header("Connection", "close");
        exchange.late_refusal = std::move(refusal);
        return MHD_YES;
    };
    Response refusal;
    if (exchange.received + size > exchange.route->max_body) {
        send_error(refusal, 413, exchange.route->too_large_message, "PAYLOAD_TOO_LARGE");
        return refuse_late(std::move(refusal));
    }
    exchange.received += size;
    if (!exchange.sink->write(std::string_view(data, size), refusal)) return refuse_late(std::move(refusal));
    const std::size_t held = exchange.sink->held_bytes();
    if (held > exchange.budgeted) {
        if (!budget.take(req.remote_addr, held - exchange.budgeted)) {
            log::server().warn("event=body_budget_full remote={}", req.remote_addr);
            send_error(refusal, 503,
                       "The service is busy receiving other uploads; please try again in a moment",
                       "SERVICE_BUSY");
            refusal.set_header("Retry-After", "5");
            return refuse_late(std::move(refusal));
        }
    } else {
        budget.give_back(req.remote_addr, exchange.budgeted - held);
    }
    exchange.budgeted = held;
    return MHD_YES;
}

MHD_Result HttpServer::Impl::park(MHD_Connection* connection, Exchange& exchange, Response& res) {
    auto waiting = std::make_shared<Waiting>();
    waiting->answer = std::move(res.deferred);
    waiting->connection = connection;
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        waiting->fd = info->connect_fd;
    exchange.waiting = waiting;
    exchange.early_headers = std::move(res.headers);
    {
        std::lock_guard lock(mutex);
        this->waiting.insert(waiting);
    }
    // The waker runs on the worker's thread. A parked connection cannot close, so `connection` is
    // valid while `parked` is true.
    std::weak_ptr<Waiting> weak = waiting;
    waiting->answer->set_waker([weak] {
        if (auto w = weak.lock(); w && w->parked.exchange(false)) MHD_resume_connection(w->connection);
    });
    waiting->parked = true;
    MHD_suspend_connection(connection);
    // An answer completed before the connection was parked found nothing to wake: look again.
    if (waiting->answer->ready() && waiting->parked.exchange(false)) MHD_resume_connection(connection);
    return MHD_YES;
}

MHD_Result HttpServer::Impl::answer_parked(MHD_Connection* connection, Exchange& exchange) {
    std::shared_ptr<Waiting> waiting = std::move(exchange.waiting);
    {
        std::lock_guard lock(mutex);
        this->waiting.erase(waiting);
    }
    std::optional<Response> answer = waiting->answer->take();
    if (!answer) return MHD_NO;  // the client has gone (or the server is stopping): close
    for (const auto& [name, value] : exchange.early_headers)
        if (!find_field(answer->headers, name, true)) answer->set_header(name, value);
    log_request(exchange.request, answer->status, exchange.start);
    return queue(connection, exchange.request, *answer);
}

void HttpServer::Impl::on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                                    MHD_RequestTerminationCode) {
    auto& impl = *static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*con_cls);
    if (exchange && exchange->sink && !exchange->sink_answered) exchange->sink->abandon();
    delete exchange;
    *con_cls = nullptr;
    impl.mark_answering(connection, false);
    impl.set_deadline(connection, Clock::duration{0});
}

void HttpServer::Impl::on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                                     MHD_ConnectionNotificationCode code) {
    auto& impl = *static_cast<Impl*>(cls);
    std::lock_guard lock(impl.mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socket_context = new char;  // a unique key for this connection
        impl.connections[*socket_context] = Connection{info ? info->connect_fd : -1, Clock::now(), false};
    } else {
        impl.connections.erase(*socket_context);
        delete static_cast<char*>(*socket_context);
        *socket_context = nullptr;
    }
}

void HttpServer::Impl::mark_answering(MHD_Connection* connection, bool answering) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info) return;
    std::lock_guard lock(mutex);
    auto it = connections.find(info->socket_context);
    if (it == connections.end()) return;
    it->second.answering = answering;
    it->second.phase_start = Clock::now();  // after an answer, the next request's time starts
}

void HttpServer::Impl::set_deadline(MHD_Connection* connection, Clock::duration deadline) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info) return;
    std::lock_guard lock(mutex);
    if (auto it = connections.find(info->socket_context); it != connections.end())
        it->second.deadline = deadline;
}

// Ends connections whose request has taken longer than the request timeout to arrive, and wakes
// parked streams whose heartbeat is due.
void HttpServer::Impl::sweep() {
    const auto deadline = std::chrono::seconds(services.settings.request_timeout_seconds);
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Streaming>> due;
    std::vector<std::shared_ptr<Waiting>> gone;
    {
        std::lock_guard lock(mutex);
        for (auto& [key, c] : connections)
            if (!c.answering && c.fd >= 0 &&
                now - c.phase_start >
                    (c.deadline > Clock::duration{0} ? c.deadline : Clock::duration{deadline})) {
                // shutdown() rather than close(): the library still owns the descriptor and closes it
                // when it sees the connection end.
                ::shutdown(c.fd, SHUT_RDWR);
                c.phase_start = Clock::time_point::max() - std::chrono::hours(24 * 365);
            }
        for (auto it = waiting.begin(); it != waiting.end();) {
            // The same for an answer made elsewhere: the work for a client that has gone stops.
            if ((*it)->parked && peer_hung_up((*it)->fd)) {
                (*it)->answer->mark_gone();
                gone.push_back(*it);  // resumed, it ends its connection
                it = waiting.erase(it);
                continue;
            }
            ++it;
        }
        for (auto it = streams.begin(); it != streams.end();) {
            // A parked stream writes nothing, so the library would learn that its client hung up only at
            // the next heartbeat: look at the socket, so the work for a client that has gone stops now.
            if ((*it)->parked && peer_hung_up((*it)->fd)) {
                (*it)->stream->mark_gone();
                due.push_back(*it);  // resumed, it ends its connection
                it = streams.erase(it);
                continue;
            }
            if ((*it)->stream->client_gone()) {
                it = streams.erase(it);
                continue;
            }
            if (now_ms() - (*it)->last_sent_ms >= std::chrono::milliseconds(kHeartbeatAfter).count())
                due.push_back(*it);
            ++it;
        }
    }
    for (auto& s : due)
        if (s->parked.exchange(false)) MHD_resume_connection(s->connection);
    for (auto& w : gone)
        if (w->parked.exchange(false)) MHD_resume_connection(w->connection);
    // After a burst of uploads the freed memory goes back to the system (not on an HTTP thread).
    if (budget.trim_due()) ::malloc_trim(0);
}

HttpServer::HttpServer(const Router& router, Services& services)
    : impl_(std::make_unique<Impl>(router, services)) {}

HttpServer::~HttpServer() {
    if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
}

int HttpServer::listen(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
    sockaddr_storage address{};
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    const bool ipv6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);

    const Settings& s = impl_->services.settings;
    const unsigned flags =
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | (ipv6 ? MHD_USE_IPv6 : 0);
    impl_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::on_request, impl_.get(), MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(s.threads),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(s.max_connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(s.max_client_connections),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(s.idle_timeout_seconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeadMemory, MHD_OPTION_LISTEN_BACKLOG_SIZE,
        static_cast<unsigned>(SOMAXCONN), MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, impl_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, impl_.get(), MHD_OPTION_UNESCAPE_CALLBACK,
        &unescape, nullptr, MHD_OPTION_END);
    if (!impl_->daemon) return -1;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : -1;
}

bool HttpServer::run() {
    if (!impl_->daemon) return false;
    std::unique_lock lock(impl_->mutex);
    while (!impl_->stopping) {
        impl_->changed.wait_for(lock, kSweepEvery);
        lock.unlock();
        impl_->sweep();
        lock.lock();
    }
    lock.unlock();
    // No new connections; streamed answers still running are finished and sent before the end.
    MHD_quiesce_daemon(impl_->daemon);
    impl_->services.background.wait();
    lock.lock();
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while ((!impl_->streams.empty() || !impl_->waiting.empty()) && Clock::now() < give_up) {
        impl_->changed.wait_for(lock, kSweepEvery);
        lock.unlock();
        impl_->sweep();
        lock.lock();
    }
    // Streams whose producer never finished are ended here (close() wakes a parked connection);
    // the library must not be stopped while a connection is still parked.
    std::vector<std::shared_ptr<Streaming>> left(impl_->streams.begin(), impl_->streams.end());
    std::vector<std::shared_ptr<Waiting>> unanswered(impl_->waiting.begin(), impl_->waiting.end());
    lock.unlock();
    for (auto& s : left) s->stream->close();
    for (auto& w : unanswered) {
        w->answer->mark_gone();
        if (w->parked.exchange(false)) MHD_resume_connection(w->connection);
    }
    lock.lock();
    const auto last_wait = Clock::now() + std::chrono::seconds(2);
    while ((!impl_->streams.empty() || !impl_->waiting.empty()) && Clock::now() < last_wait) {
        impl_->changed.wait_for(lock, std::chrono::milliseconds(50));
        lock.unlock();
        impl_->sweep();
        lock.lock();
    }
    for (auto& s : impl_->streams)
        if (s->parked.exchange(false)) MHD_resume_connection(s->connection);
    lock.unlock();
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
    return true;
}

void HttpServer::stop() {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
}

}  // namespace velmora_server
