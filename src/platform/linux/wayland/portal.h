#pragma once
// The desktop portal (org.freedesktop.portal.Desktop) over a session-bus connection of our own,
// whose signals are read by a thread of its own: a portal request (a method that answers later
// with a Response signal on a request object) is one call that waits for that answer.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora_desktop::platform::portal {

// The message of a GLib error (which is freed), without the name of a remote D-Bus error.
std::string error_text(GError* error);

// A connection of our own to the message bus at `address`, which does not end the process when it
// closes; nullptr with `error` set when the bus cannot be reached.
GDBusConnection* open_own_bus(const std::string& address, std::string& error);

// A GVariant reference, released when dropped.
struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

struct Answer {
    bool ok = false;
    Variant results;    // the request's a{sv} results when ok
    std::string error;  // readable, when not ok
};

// A signal of the portal, handed the sender's object path and the signal's parameters. Runs on
// the connection's own thread.
struct Signal {
    const char* interface;
    const char* member;
    std::function<void(const std::string& path, GVariant* parameters)> handler;
};

class Connection {
public:
    // Connects to the session bus and subscribes `signals` (and the requests' responses);
    // `on_lost` runs (on the connection's thread) with the reason when the bus connection is lost
    // or the portal leaves the bus (it quit or crashed: its sessions are gone with it);
    // `on_back` runs when a portal owns the name again.
    static std::shared_ptr<Connection> open(std::vector<Signal> signals,
                                            std::function<void(const std::string& why)> on_lost,
                                            std::function<void()> on_back, std::string& error);

    // Calls a portal request: `args` receives the handle token to put in its options. Waits up
    // to `timeout_ms` for the answer (a dialog may be shown); a refusal or cancellation by the
    // user, an error and a timeout each give their text.
    Answer request(const char* interface, const char* method,
                   const std::function<GVariant*(const char* token)>& args, int timeout_ms);

    // A plain method call on `path` (the portal object when empty); the error text on failure.
    std::string call(const std::string& path, const char* interface, const char* method, GVariant* args,
                     int timeout_ms = 3000);

    bool alive() const;

    struct Impl;
    std::shared_ptr<Impl> impl;
};

// Reads a string (or object path) entry of an a{sv} dictionary; empty when absent.
std::string lookup_string(GVariant* dict, const char* key);

}  // namespace velmora_desktop::platform::portal
