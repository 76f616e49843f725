/*
 * Looks up header fields and routes, and passes an answer made on a worker thread to the
 * connection waiting for it. In that handoff complete() stores the answer and wakes the
 * connection, which collects it with take(), while mark_gone() cancels it from the other side. One
 * mutex guards the shared state, and callbacks run outside it.
 */
#include "http.h"

#include <strings.h>

namespace velmora_server {
namespace {

bool same_name(std::string_view a, std::string_view b, bool ignore_case) {
    if (a.size() != b.size()) return false;
    return ignore_case ? ::strncasecmp(a.data(), b.data(), a.size()) == 0 : a == b;
}

}  // namespace

// The first match wins among duplicates. The pointer leads into the list and may dangle once that
// list changes.
const std::string* find_field(const Fields& fields, std::string_view name, bool ignore_case) {
    for (const auto& [key, value] : fields)
        if (same_name(key, name, ignore_case)) return &value;
    return nullptr;
}

std::string Request::header(std::string_view name) const {
    const std::string* value = find_field(headers, name, true);
    return value ? *value : std::string();
}

void Response::set_header(std::string name, std::string value) {
    for (auto& [key, old] : headers)
        if (same_name(key, name, true)) {
            old = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
    const std::string* value = find_field(headers, name, true);
    return value ? *value : std::string();
}

void DeferredAnswer::complete(Response res) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (done_ || gone_) return;
        done_ = true;
        answer_ = std::move(res);
        // Copied out to run after unlocking: a waker that led back to take() or ready() under this
        // lock would deadlock.
        wake = waker_;
    }
    if (wake) wake();
}

bool DeferredAnswer::client_gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

void DeferredAnswer::on_gone(std::function<void()> f) {
    {
        std::lock_guard lock(mutex_);
        if (!gone_) {
            on_gone_.push_back(std::move(f));
            return;
        }
    }
    f();
}

void DeferredAnswer::mark_gone() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        gone_ = true;
        answer_.reset();
        calls.swap(on_gone_);
    }
    for (auto& f : calls) f();
}

std::optional<Response> DeferredAnswer::take() {
    std::lock_guard lock(mutex_);
    std::optional<Response> out;
    // Swapping leaves answer_ empty; moving from it would leave it engaged and ready() still true.
    out.swap(answer_);
    return out;
}

bool DeferredAnswer::ready() const {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
}

// Does not call the waker for an answer that is already complete, so the caller must check ready()
// afterwards, as park does.
void DeferredAnswer::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void Router::add(std::string method, std::string path, Handler h, RouteOptions o) {
    routes_.push_back({std::move(method), std::move(path), std::move(h), std::move(o)});
}

// A path registered only for GET but asked for with POST gives null with path_known true; an
// unknown path leaves it false.
const Router::Route* Router::find(std::string_view method, std::string_view path, bool& path_known) const {
    path_known = false;
    for (const auto& route : routes_) {
        if (route.path != path) continue;
        path_known = true;
        if (route.method == method) return &route;
    }
    return nullptr;
}

const RouteOptions& Router::options_for(std::string_view method, std::string_view path) const {
    bool path_known = false;
    // HEAD takes the GET route's options. The returned reference can point into routes_, so a
    // later add() may leave it dangling.
    const Route* route = find(method == "HEAD" ? "GET" : method, path, path_known);
    return route ? route->options : defaults_;
}

}  // namespace velmora_server
