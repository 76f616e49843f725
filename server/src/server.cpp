#include "server.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

#include "http_util.h"
#include "log.h"

namespace velmora_server {
namespace {

const char* default_message(int status) {
    switch (status) {
        case 400:
            return "Bad request";
        case 404:
            return "Not found";
        case 405:
            return "Method not allowed";
        case 413:
            return "Request body too large";
        case 414:
            return "Request URI too long";
        default:
            return status >= 500 ? "Internal server error" : "Request failed";
    }
}

void add_pages(Router& router, Services& services) {
    auto page = [&services](const char* title, const std::string& text) {
        return [&services, title, text](const Request&, Response& res) {
            res.set_content(std::string("<!doctype html><meta charset=utf-8><title>") + title +
                                "</title><h1>" + title + "</h1><p>" + text +
                                "</p><p>Latest desktop version: " + services.settings.latest_version + "</p>",
                            "text/html; charset=utf-8");
        };
    };
    router.get("/",
               page("Velmora service", "This is a Velmora service. Point the desktop app at this address."));
    router.get("/download", page("Download Velmora", "Build the desktop app from its source repository."));
    router.get("/dashboard",
               page("Velmora dashboard", "Your recent transcriptions are shown in the desktop app."));
    // A load balancer or the app's check learns here that this instance cannot reach its database
    // (not yet since start, or its last connection was lost or refused).
    router.get("/api/health", [&services](const Request&, Response& res) {
        const Database& db = services.db;
        if (db.backend == Backend::PostgreSQL && !(db.ready && db.reachable)) {
            send_json(res, 503, {{"status", "database unavailable"}, {"version", VELMORA_SERVER_VERSION}});
            res.set_header("Retry-After", "5");
            return;
        }
        send_json(res, 200, {{"status", "ok"}, {"version", VELMORA_SERVER_VERSION}});
    });
}

bool changes_state(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

void route(const Router& router, Services& services, const Request& req, Response& res) {
    add_cors_headers(req, res);
    if (req.method == "OPTIONS") {
        res.status = 204;
        return;
    }
    bool path_known = false;
    const Router::Route* found = router.find(req.method == "HEAD" ? "GET" : req.method, req.path, path_known);
    if (!found) {
        send_error(res, path_known ? 405 : 404, default_message(path_known ? 405 : 404),
                   path_known ? "HTTP_ERROR" : "NOT_FOUND");
        return;
    }
    try {
        found->handler(req, res);
    } catch (const DbUnavailable& e) {
        log::server().error("event=database_unavailable method={} path={} error=\"{}\"", req.method, req.path,
                            e.what());
        res = Response{};
        add_cors_headers(req, res);
        send_database_unavailable(res);
        return;
    } catch (const std::exception& e) {
        log::server().error("event=exception method={} path={} error=\"{}\"", req.method, req.path, e.what());
        res = Response{};
        add_cors_headers(req, res);
        send_error(res, 500, "Internal server error", "INTERNAL");
        return;
    }
    // A refusal without words gets the standard error body.
    if (res.status >= 400 && res.body.empty() && !res.stream && !res.deferred) {
        std::string message = default_message(res.status);
        if (res.status == 413) message = found->options.too_large_message;
        send_error(res, res.status, message, res.status == 404 ? "NOT_FOUND" : "HTTP_ERROR");
    }
}

}  // namespace

void send_database_unavailable(Response& res) {
    send_error(res, 503, "The service's database cannot be reached; please try again in a moment",
               "DATABASE_UNAVAILABLE");
    res.set_header("Retry-After", "5");
}

void answer_after_hashing(Services& s, Response& res, std::function<void(Response&)> work) {
    auto answer = std::make_shared<DeferredAnswer>();
    const bool queued = s.hashing->try_run([answer, work = std::move(work)] {
        Response out;
        try {
            work(out);
        } catch (const DbUnavailable& e) {
            log::server().error("event=database_unavailable error=\"{}\"", e.what());
            out = Response{};
            send_database_unavailable(out);
        } catch (const std::exception& e) {
            log::server().error("event=exception error=\"{}\"", e.what());
            out = Response{};
            send_error(out, 500, "Internal server error", "INTERNAL");
        }
        answer->complete(std::move(out));
    });
    if (!queued) {
        log::server().warn("event=hashing_busy waiting={}", s.hashing->waiting());
        send_error(res, 503, "The service is busy; please try again in a moment", "SERVICE_BUSY");
        res.set_header("Retry-After", "2");
        return;
    }
    res.deferred = std::move(answer);
}

bool within_limit(RateLimiter& limiter, const std::string& key, Response& res) {
    // The monotonic clock: a wall clock set back or forward (a time sync just after boot) would
    // otherwise empty every window at once or hold one for hours.
    const std::int64_t wait = limiter.take(key, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now().time_since_epoch())
                                                    .count());
    if (wait == 0) return true;
    send_error(res, 429, "Too many requests; try again in " + std::to_string(wait) + " s", "RATE_LIMITED");
    res.set_header("Retry-After", std::to_string(wait));
    return false;
}

std::optional<AudioCharge> charge_audio(Services& s, const std::string& user_id, std::int64_t audio_ms,
                                        Response& res) {
    const std::int64_t now = unix_now();
    AudioCharge charge{user_id, now / 86400, audio_ms};
    if (s.settings.daily_audio_minutes <= 0) return charge;
    const std::int64_t limit_ms = std::int64_t{s.settings.daily_audio_minutes} * 60 * 1000;
    try {
        if (take_audio(s.db, user_id, charge.day, audio_ms, limit_ms)) return charge;
    } catch (const DbError& e) {
        // The quota is about fairness, not safety: when the store cannot count right now, the
        // recording is served (and its record's own save reports what the store says).
        log::server().warn("event=audio_quota_unchecked user={} error=\"{}\"", user_id, e.what());
        charge.audio_ms = 0;
        return charge;
    }
    const std::int64_t resets_at = (charge.day + 1) * 86400;
    log::server().info("event=audio_quota_used user={} audio_ms={}", user_id, audio_ms);
    const std::string message = "This account's audio for today (" +
                                std::to_string(s.settings.daily_audio_minutes) +
                                " minutes) is used up; it resets at " + iso_time(resets_at);
    send_json(res, 429,
              {{"message", message},
               {"code", "AUDIO_QUOTA_EXCEEDED"},
               {"resetsAt", iso_time(resets_at)},
               {"error", {{"message", message}, {"code", "AUDIO_QUOTA_EXCEEDED"}}}});
    res.set_header("Retry-After", std::to_string(resets_at - now));
    return std::nullopt;
}

void refund_audio(Services& s, const AudioCharge& charge) {
    if (s.settings.daily_audio_minutes > 0)
        give_back_audio(s.db, charge.user_id, charge.day, charge.audio_ms);
}

std::optional<User> require_user(const Request& req, Response& res, Services& services) {
    auto token = bearer_token(req);
    if (!token) {
        send_error(res, 401, "Not authenticated", "UNAUTHORIZED");
        return std::nullopt;
    }
    auto user = user_for_session(services.db, *token);
    if (!user) {
        send_error(res, 401, "Session expired or not valid; please sign in again", "UNAUTHORIZED");
        return std::nullopt;
    }
    // A session checked from the request's head has had its request counted then.
    if (services.limits && user->id != req.head_user &&
        !within_limit(services.limits->account, user->id, res))
        return std::nullopt;
    return user;
}

bool refuse_before_body(const Router& router, Request& head, Response& res, Services& s) {
    const auto refuse = [&](int status, const std::string& message, const std::string& code) {
        res = Response{};
        add_cors_headers(head, res);
        send_error(res, status, message, code);
        res.set_header("Connection", "close");
        return true;
    };
    // Framing that two parties could read two ways (a proxy in front taking one body, this server
    // another) is refused, and the connection closed.
    std::size_t lengths = 0;
    std::string length_text;
    bool lengths_differ = false;
    for (const auto& [name, value] : head.headers)
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            lengths_differ = lengths_differ || (lengths > 0 && value != length_text);
            length_text = value;
            ++lengths;
        }
    if (lengths_differ) return refuse(400, "Conflicting Content-Length fields", "BAD_FRAMING");
    // HTTP/1.1 allows one Host: with two, a proxy and this server could each take another one.
    if (std::count_if(head.headers.begin(), head.headers.end(),
                      [](const auto& field) { return strcasecmp(field.first.c_str(), "Host") == 0; }) > 1)
        return refuse(400, "More than one Host field", "BAD_HOST");
    if (lengths > 0 && head.has_header("Transfer-Encoding"))
        return refuse(400, "Content-Length together with Transfer-Encoding", "BAD_FRAMING");
    // The codings of every Transfer-Encoding field, in order. The HTTP library reads a body as
    // chunked when a field says so and waits for the end of a body it cannot frame otherwise, while a
    // proxy may take the last field ("chunked" then "identity": no body at all). A body is framed
    // only by a single chunked coding, applied last.
    std::vector<std::string> codings;
    for (const auto& [name, value] : head.headers)
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0)
            for (std::size_t start = 0; start <= value.size();) {
                std::size_t end = value.find(',', start);
                if (end == std::string::npos) end = value.size();
                codings.push_back(lower(trim(value.substr(start, end - start))));
                start = end + 1;
            }
    if (!codings.empty()) {
        if (codings.back() != "chunked" || std::count(codings.begin(), codings.end(), "chunked") != 1)
            return refuse(400, "Transfer-Encoding must end in one chunked coding", "BAD_FRAMING");
        if (codings.size() > 1)
            return refuse(501, "Only the chunked transfer coding is supported",
                          "UNSUPPORTED_TRANSFER_CODING");
    }
    // %00 is left undecoded by the HTTP layer: a NUL would cut the path short.
    if (head.path.find("%00") != std::string::npos || head.path.find('\0') != std::string::npos)
        return refuse(400, "Invalid request path", "INVALID_PATH");

    if (!length_text.empty()) {
        std::uint64_t length = 0;
        try {
            length = std::stoull(length_text);
        } catch (const std::exception&) {
            length = UINT64_MAX;
        }
        const RouteOptions& route = router.options_for(head.method, head.path);
        if (length > route.max_body) return refuse(413, route.too_large_message, "PAYLOAD_TOO_LARGE");
    }

    // Limits are counted from the head, so a request over one costs no body.
    add_cors_headers(head, res);
    if (s.limits && !within_limit(s.limits->client, head.remote_addr, res)) return true;
    // A page on another site can make the browser send requests here (and, by renaming its own
    // host to this address, read the answers): only names of this service are served, and
    // requests that change something are refused from any page but the app's own.
    if (!is_allowed_host(head.header("Host"), s.settings.public_hosts)) {
        send_error(res, 421, "This service does not answer to that host name", "UNKNOWN_HOST");
        return true;
    }
    if (head.method == "OPTIONS") {
        res = Response{};
        return false;
    }
    if (const std::string origin = head.header("Origin");
        changes_state(head.method) && !origin.empty() && !is_allowed_origin(origin)) {
        send_error(res, 403, "Requests from other sites are not accepted", "FORBIDDEN_ORIGIN");
        return true;
    }
    if (s.limits && head.path.rfind("/api/auth/", 0) == 0 &&
        !within_limit(s.limits->auth, head.remote_addr, res))
        return true;
    bool path_known = false;
    const Router::Route* found =
        router.find(head.method == "HEAD" ? "GET" : head.method, head.path, path_known);
    if (found && found->options.session_before_body) {
        // An upload is read only for a valid session within its account's limit: nobody else can
        // make the server hold a body.
        auto user = require_user(head, res, s);
        if (!user) {
            res.set_header("Connection", "close");
            return true;
        }
        head.head_user = user->id;
    }
    res = Response{};
    return false;
}

void log_request(const Request& req, int status, std::chrono::steady_clock::time_point start) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log::server().info("event=request method={} path={} status={} ms={:.1f} remote={}", req.method, req.path,
                       status, ms, req.remote_addr);
}

void handle_request(const Router& router, Services& services, const Request& req, Response& res,
                    std::chrono::steady_clock::time_point start) {
    route(router, services, req, res);
    // An answer made elsewhere is logged when it is complete.
    if (!res.deferred) log_request(req, res.status, start);
}

void install_routes(Router& router, Services& services) {
    add_pages(router, services);
    add_auth_routes(router, services);
    add_data_routes(router, services);
    add_transcribe_routes(router, services);
    add_live_routes(router, services);
}

}  // namespace velmora_server
