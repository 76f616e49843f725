#pragma once
// The service's own request and response records and the route table. Routes see only these,
// never the HTTP library that carries them.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event_stream.h"

namespace velmora_server {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup in a list of header fields; null when absent.
const std::string* find_field(const Fields& fields, std::string_view name, bool ignore_case);

class BodySink;

struct Request {
    std::string method;
    std::string path;  // without the query
    Fields query;      // decoded query parameters
    Fields headers;    // as received; look them up with header()
    std::string body;
    std::string remote_addr;  // the peer's IP address
    std::string head_user;    // the account whose session was checked from the head (its limit counted)
    bool multipart = false;   // the body was multipart/form-data and `form` holds its parts
    Fields form;              // multipart parts by field name (file parts: their content)
    std::shared_ptr<BodySink> sink;  // routes with open_body: the sink that received the body

    std::string header(std::string_view name) const;  // "" when absent
    bool has_header(std::string_view name) const { return find_field(headers, name, true) != nullptr; }
    const std::string* param(std::string_view name) const { return find_field(query, name, false); }
    const std::string* form_field(std::string_view name) const { return find_field(form, name, false); }
};

class DeferredAnswer;
struct Response;

// The receiving end of a body that is handed over while it arrives instead of being held whole
// (a live recording). Calls come from the HTTP threads, one at a time.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The next bytes. False refuses the request with the answer set in `refusal`; the rest of the
    // body is not read.
    virtual bool write(std::string_view bytes, Response& refusal) = 0;
    // Memory held for the body so far; counted against the body memory bounds like a held body.
    virtual std::size_t held_bytes() const = 0;
    // The request ended before its body did (the client hung up, a deadline passed, the request
    // was refused): everything is dropped. Not called once the route has answered.
    virtual void abandon() = 0;
};

struct Response {
    int status = 200;
    std::string body;
    std::string content_type;
    Fields headers;
    // When set, the body is this stream of server-sent events (sent as text/event-stream) and
    // `body` is ignored. The route hands the producing end to whatever does the work.
    std::shared_ptr<EventStream> stream;
    // When set, the answer is made later on another thread (recognition, password hashing): the
    // connection waits, holding no HTTP thread, until the answer is complete. The headers set here
    // (CORS) are added to it.
    std::shared_ptr<DeferredAnswer> deferred;

    void set_header(std::string name, std::string value);  // replaces a field of the same name
    std::string header(std::string_view name) const;
    void set_content(std::string text, std::string type) {
        body = std::move(text);
        content_type = std::move(type);
    }
};

// The meeting point of a route's worker and the HTTP layer for an answer made later.
class DeferredAnswer {
public:
    // --- worker side (any thread) ---
    // The answer; the first call wins. Ignored once the client has gone.
    void complete(Response res);
    // The client hung up: the work can stop (nothing will be sent).
    bool client_gone() const;
    // Runs `f` when the client is found gone (at once if it already is). Any thread.
    void on_gone(std::function<void()> f);

    // --- HTTP layer side ---
    void mark_gone();
    // The answer once complete (taken once).
    std::optional<Response> take();
    bool ready() const;  // complete and not yet taken
    // Called after complete() on the worker's thread, outside the lock: wakes the connection.
    void set_waker(std::function<void()> waker);

private:
    mutable std::mutex mutex_;
    std::optional<Response> answer_;
    bool done_ = false;
    bool gone_ = false;
    std::function<void()> waker_;
    std::vector<std::function<void()>> on_gone_;
};

using Handler = std::function<void(const Request&, Response&)>;

// The body a request may carry unless its route says otherwise.
inline constexpr std::size_t kDefaultBodyLimit = 64 * 1024;

// What a route takes besides its handler.
struct RouteOptions {
    std::size_t max_body = kDefaultBodyLimit;                  // longer bodies are refused with 413
    std::string too_large_message = "Request body too large";  // the 413's text
    // The bearer session is checked from the head: without a valid one the answer is 401 before
    // any of the body is read (for routes whose bodies are large).
    bool session_before_body = false;
    // When set, the body is handed to the sink this returns as it arrives (and not held in `body`);
    // the handler runs once all of it has come, with the sink in `Request::sink`. Called after every
    // check of the head; returning null refuses the request with `refusal`.
    std::function<std::shared_ptr<BodySink>(const Request& head, Response& refusal)> open_body;
    // The whole request must arrive within this many seconds instead of the request timeout (0:
    // the request timeout); for bodies sent while they are made, such as a live recording.
    int body_deadline_seconds = 0;
};

// Exact-path routes by method.
class Router {
public:
    struct Route {
        std::string method, path;
        Handler handler;
        RouteOptions options;
    };

    void get(std::string path, Handler h) { add("GET", std::move(path), std::move(h)); }
    void post(std::string path, Handler h, RouteOptions o = {}) {
        add("POST", std::move(path), std::move(h), std::move(o));
    }
    void put(std::string path, Handler h) { add("PUT", std::move(path), std::move(h)); }
    void del(std::string path, Handler h) { add("DELETE", std::move(path), std::move(h)); }
    void add(std::string method, std::string path, Handler h, RouteOptions o = {});

    // The route of the request; null with `path_known` true when only the method differs.
    const Route* find(std::string_view method, std::string_view path, bool& path_known) const;
    // The options of the route a request head names; the defaults for an unknown route.
    const RouteOptions& options_for(std::string_view method, std::string_view path) const;

private:
    std::vector<Route> routes_;
    RouteOptions defaults_;
};

}  // namespace velmora_server
