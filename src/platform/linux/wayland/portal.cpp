/*
 * Talks to the desktop portal over a private session bus connection served by its own thread.
 * Connection::open() starts that thread, which subscribes to the signals and then dispatches them
 * until the bus closes. Connection::request() registers a Pending under a request path, makes the
 * call and sleeps until the thread files the matching Response or finds the portal or the bus
 * gone. The pending map and the condition variable join the two sides, so request() must not be
 * called from a callback on that thread: the answer could not be dispatched while it waits.
 */
#include "platform/linux/wayland/portal.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/wayland/portal_shortcuts.h"

namespace velmora_desktop::platform::portal {
namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// One request's answer, shared by the waiting caller and the map. Guarded by Impl::mutex while it
// is in the map.
struct Pending {
    bool done = false;
    bool gone = false;  // the portal left the bus before answering
    uint32_t code = 2;
    Variant results;
};

}  // namespace

// Takes ownership and frees the error, so the caller must not use it afterwards. Null is accepted.
std::string error_text(GError* error) {
    if (!error) return "unknown error";
    // Removes the "GDBus.Error:name:" prefix, leaving the message itself.
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

GDBusConnection* open_own_bus(const std::string& address, std::string& error) {
    GError* e = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!bus) {
        error = "cannot reach the session bus: " + error_text(e);
        return nullptr;
    }
    // With exit-on-close, glib would end the process when the bus goes away; here the loss is left
    // to the owner of the connection.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

struct Connection::Impl {
    std::mutex mutex;  // guards pending, sender and the flags
    std::condition_variable answered;
    std::map<std::string, std::shared_ptr<Pending>> pending;  // request path -> answer
    GDBusConnection* bus = nullptr;
    std::string sender;  // our unique name as request paths spell it
    std::atomic<bool> closed{false};
    // Subscriptions keep pointers to the elements, so the vector must not change once run() has
    // started.
    std::vector<Signal> signals;
    std::function<void(const std::string&)> on_lost;
    std::function<void()> on_back;
    unsigned next_token = 0;

    static void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                            GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // g_variant_get() needs the exact type, so a signal of another shape is dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        uint32_t code = 2;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        std::lock_guard lock(self->mutex);
        auto it = self->pending.find(path);
        // The subscription covers all request paths, so an answer nobody waits for, such as one
        // after a timeout, ends here.
        if (it == self->pending.end()) {
            g_variant_unref(results);
            return;
        }
        it->second->done = true;
        it->second->code = code;
        // "@a{sv}" returned a reference of our own, which the Pending now takes over.
        it->second->results.reset(results);
        // Wakes every waiting request; each checks its own Pending and goes back to sleep if it is
        // not meant.
        self->answered.notify_all();
    }

    static void on_signal(GDBusConnection*, const char*, const char* path, const char*, const char*,
                          GVariant* parameters, gpointer data) {
        static_cast<Signal*>(data)->handler(path, parameters);
    }

    static void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->closed = true;
        {
            // The flag is set before the lock is taken, so a waiter that has just tested it is
            // already asleep when the notify comes and cannot miss it.
            std::lock_guard lock(self->mutex);
            self->answered.notify_all();
        }
        // Called without the lock, since the callback may use the connection, whose methods lock
        // the same mutex.
        if (self->on_lost) self->on_lost("the session bus went away");
    }

    static void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        // Old and new owner tell the cases apart: "" to ":1.9" is a start, ":1.5" to "" a loss.
        // ":1.5" to ":1.9" also counts as a loss, because requests made to the old owner will not
        // be answered by the new one.
        if (!*old_owner) {  // it (re)started: nothing of ours was lost
            if (*new_owner && self->on_back) self->on_back();
            return;
        }
        {
            std::lock_guard lock(self->mutex);
            // Only marks them; each request() removes its own entry when it wakes.
            for (auto& [path, pending] : self->pending) pending->gone = true;
            self->answered.notify_all();
        }
        if (self->on_lost) self->on_lost("the desktop portal went away");
    }

    // The connection's thread: its own main context, so the program's toolkit loop never needs to
    // run glib's. Lives as long as the connection (the process, or until the bus goes away).
    static void run(std::shared_ptr<Impl> self, std::string address, std::promise<std::string> ready) {
        pthread_setname_np(pthread_self(), "velmora-portal");
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        std::string error;
        self->bus = open_own_bus(address, error);
        if (!self->bus) {
            ready.set_value(error);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            return;
        }
        self->sender = request_path_sender(g_dbus_connection_get_unique_name(self->bus));
        // One subscription made before any request, with no path filter, so no Response can slip
        // by between a call and its subscription.
        g_dbus_connection_signal_subscribe(self->bus, kName, "org.freedesktop.portal.Request", "Response",
                                           nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                           self.get(), nullptr);
        for (Signal& s : self->signals)
            g_dbus_connection_signal_subscribe(self->bus, kName, s.interface, s.member, nullptr, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &s, nullptr);
        g_dbus_connection_signal_subscribe(self->bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                           "NameOwnerChanged", "/org/freedesktop/DBus", kName,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, self.get(), nullptr);
        g_signal_connect(self->bus, "closed", G_CALLBACK(on_bus_closed), self.get());
        // Sent only after `bus` and `sender` are set and the signals subscribed; the promise makes
        // those writes visible to the opener, which reads them without the lock.
        ready.set_value("");
        while (!self->closed) g_main_context_iteration(context, TRUE);
        // `self` (and the bus) stay alive for callers still holding the connection.
    }
};

// Blocks until the thread has connected or failed. Null comes with a reason in `error`; success
// leaves it empty. The detached thread holds its own reference to the Impl, so dropping the
// Connection does not stop it.
std::shared_ptr<Connection> Connection::open(std::vector<Signal> signals,
                                             std::function<void(const std::string&)> on_lost,
                                             std::function<void()> on_back, std::string& error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        error = "no session bus (DBUS_SESSION_BUS_ADDRESS is unset)";
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->signals = std::move(signals);
    impl->on_lost = std::move(on_lost);
    impl->on_back = std::move(on_back);
    std::promise<std::string> ready;
    auto started = ready.get_future();
    std::thread(Impl::run, impl, std::string(address), std::move(ready)).detach();
    error = started.get();
    if (!error.empty()) return nullptr;
    auto c = std::make_shared<Connection>();
    c->impl = impl;
    return c;
}

// Reports the bus only: a portal that left may return on the same connection.
bool Connection::alive() const { return !impl->closed; }

// `args` must pass the token on as the portal's handle_token option, and the method must return an
// object path. The wait can reach the 5 seconds allowed for the handle plus `timeout_ms` for the
// answer.
Answer Connection::request(const char* interface, const char* method,
                           const std::function<GVariant*(const char* token)>& args, int timeout_ms) {
    Answer answer;
    std::string token;
    std::string path;
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(impl->mutex);
        token = "velmora" + std::to_string(++impl->next_token);
        path = "/org/freedesktop/portal/desktop/request/" + impl->sender + "/" + token;
        // Registered before the call because the Response can arrive before the method's own
        // reply. The lock is released for the call, so on_response() can file it meanwhile.
        impl->pending[path] = pending;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(impl->bus, kName, kPath, interface, method, args(token.c_str()),
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    std::unique_lock lock(impl->mutex);
    if (!reply) {
        impl->pending.erase(path);
        answer.error = error_text(error);
        return answer;
    }
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (path != handle) {  // an older portal ignores the token: its own path answers
        impl->pending.erase(path);
        path = handle;
        impl->pending[path] = pending;
    }
    g_variant_unref(reply);
    // Releases the mutex while asleep. An answer filed before this point satisfies the condition
    // at once.
    const bool done = impl->answered.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                              [&] { return pending->done || pending->gone || impl->closed; });
    // Once out of the map the Pending is out of the thread's reach, so it can be read below
    // without the lock.
    impl->pending.erase(path);
    lock.unlock();
    // The wait also ends when the portal or bus is lost, so `done` alone does not mean an answer.
    // One that arrived before the loss still counts.
    if (!done || !pending->done) {
        // After a plain timeout the portal may still be showing its dialog; closing the request
        // withdraws it. With the portal or bus gone there is nothing to close.
        if (!impl->closed && !pending->gone)
            call(path, "org.freedesktop.portal.Request", "Close", g_variant_new("()"), 1000);
        answer.error = impl->closed    ? "the session bus went away"
                       : pending->gone ? "the desktop portal went away"
                                       : "the desktop did not answer in time";
        return answer;
    }
    if (pending->code != 0) {
        answer.error = response_text(pending->code);
        return answer;
    }
    answer.ok = true;
    answer.results = std::move(pending->results);
    return answer;
}

// An empty path means the portal's main object. The reply's contents are dropped: an empty string
// is success, anything else the reason.
std::string Connection::call(const std::string& path, const char* interface, const char* method,
                             GVariant* args, int timeout_ms) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(impl->bus, kName, path.empty() ? kPath : path.c_str(), interface, method,
                                    args, nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    if (!reply) return error_text(error);
    g_variant_unref(reply);
    return "";
}

// A null dictionary, a missing key and a value of another type all give an empty string. Object
// paths are accepted too, since g_variant_get_string() reads both types.
std::string lookup_string(GVariant* dict, const char* key) {
    if (!dict) return "";
    GVariant* value = g_variant_lookup_value(dict, key, nullptr);
    if (!value) return "";
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        text = g_variant_get_string(value, nullptr);
    // The text is already copied, so releasing the value does not affect the result.
    g_variant_unref(value);
    return text;
}

}  // namespace velmora_desktop::platform::portal
