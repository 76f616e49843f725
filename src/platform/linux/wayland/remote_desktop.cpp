/*
 * Sends key strokes through one portal session that is kept between calls. Both entry points take
 * the mutex and run start, which reuses the session or goes through CreateSession, SelectDevices
 * and Start in that order; send then makes one portal call per stroke. The connection's callbacks
 * only leave notes under closed_mutex, and start reads them on its next run, so the end of a
 * session is acted on at the next use and not when it happens.
 */
#include "platform/linux/wayland/remote_desktop.h"

#include <memory>
#include <mutex>

#include "base/log.h"
#include "platform/linux/wayland/portal.h"

namespace velmora_desktop::platform::remote_desktop {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr uint32_t kKeyboard = 1;
constexpr int kStartTimeoutMs = 60000;  // the user may be asked

std::mutex mutex;  // serialises the calls; guards the two below
std::shared_ptr<portal::Connection> connection;
std::string session;

// Separate from mutex, which start holds while it waits for answers that the connection's own
// thread reads: a callback waiting for mutex on that thread would hold up those answers. Where
// both are held, mutex is taken first.
std::mutex closed_mutex;
std::string closed_session;  // set from the portal's thread when the desktop ends the session
bool portal_gone = false;    // the portal left the bus: every session of ours went with it

// The builder's result is a floating reference; g_variant_new takes it over through the @ in its
// format, so the caller frees nothing.
GVariant* options_with(const char* token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
    return g_variant_builder_end(&options);
}

std::optional<std::string> start() {
    std::string error;
    {
        // The portal left the bus: its back end may still hold our session under our bus name,
        // so a new connection (a new name) starts the next one.
        std::lock_guard lock(closed_mutex);
        if (portal_gone) {
            portal_gone = false;
            connection.reset();
        }
    }
    if (!connection || !connection->alive()) {
        // A session belongs to the bus connection that made it, so the old handle goes before a
        // new connection is opened. If opening fails, both stay empty and the next call tries
        // again.
        session.clear();
        connection = portal::Connection::open(
            {{"org.freedesktop.portal.Session", "Closed",
              [](const std::string& path, GVariant*) {
                  std::lock_guard lock(closed_mutex);
                  closed_session = path;
              }}},
            [](const std::string& why) {
                log::core().info("remote desktop: {}; the next text starts another session", why);
                std::lock_guard lock(closed_mutex);
                portal_gone = true;
            },
            {}, error);
        if (!connection) return "the desktop portal cannot be reached: " + error;
    }
    {
        std::lock_guard lock(closed_mutex);
        if (!session.empty() && closed_session == session) {
            log::core().info("remote desktop: the desktop ended the typing session; starting another");
            session.clear();
        }
    }
    if (!session.empty()) return std::nullopt;
    // The new handle stays in a local until all the requests below have succeeded, so a failure
    // part way leaves session empty and the next call begins again here.
    auto created = connection->request(
        kInterface, "CreateSession",
        [](const char* token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string("velmoratyping"));
            return g_variant_new("(@a{sv})", g_variant_builder_end(&options));
        },
        10000);
    if (!created.ok) return "the desktop's remote-input portal did not open a session: " + created.error;
    const std::string handle = portal::lookup_string(created.results.get(), "session_handle");
    if (handle.empty()) return std::string("the desktop's remote-input portal gave no session");
    auto selected = connection->request(
        kInterface, "SelectDevices",
        [&](const char* token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
            g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
            return g_variant_new("(o@a{sv})", handle.c_str(), g_variant_builder_end(&options));
        },
        10000);
    // Start is sent only once SelectDevices has succeeded. Otherwise the failed answer is moved
    // into started, so both failures share the closing and the error text below.
    auto started = selected.ok
                       ? connection->request(
                             kInterface, "Start",
                             [&](const char* token) {
                                 return g_variant_new("(os@a{sv})", handle.c_str(), "", options_with(token));
                             },
                             kStartTimeoutMs)
                       : std::move(selected);
    if (!started.ok) {
        connection->call(handle, "org.freedesktop.portal.Session", "Close", g_variant_new("()"));
        return "the desktop did not allow keyboard input: " + started.error;
    }
    GVariant* devices = g_variant_lookup_value(started.results.get(), "devices", G_VARIANT_TYPE_UINT32);
    // With no uint32 "devices" entry the keyboard counts as granted. Otherwise the value is a bit
    // mask: 3 & 1 is 1 and passes, while 2 & 1 is 0 and the session is closed.
    const uint32_t granted = devices ? g_variant_get_uint32(devices) : kKeyboard;
    if (devices) g_variant_unref(devices);
    if (!(granted & kKeyboard)) {
        connection->call(handle, "org.freedesktop.portal.Session", "Close", g_variant_new("()"));
        return std::string("the desktop did not allow keyboard input");
    }
    session = handle;
    return std::nullopt;
}

// Each call returns before the next stroke is sent, which keeps the order; {30, true} goes out as
// code 30 with state 1. The first error ends the loop.
std::optional<std::string> send(const std::vector<std::pair<int, bool>>& strokes) {
    for (const auto& [code, down] : strokes) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        const std::string error =
            connection->call("", kInterface, "NotifyKeyboardKeycode",
                             g_variant_new("(o@a{sv}iu)", session.c_str(), g_variant_builder_end(&options),
                                           code, down ? 1u : 0u));
        if (!error.empty()) return error;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> open() {
    std::lock_guard lock(mutex);
    return start();
}

std::optional<std::string> keys(const std::vector<std::pair<int, bool>>& strokes) {
    std::lock_guard lock(mutex);
    if (auto error = start()) return error;
    if (auto error = send(strokes)) {
        // The session may have ended under us: one more try with a new one.
        session.clear();
        // With session emptied, start opens a new one instead of returning early. A second failure
        // goes to the caller, so there is no third try.
        if (auto again = start()) return again;
        if (auto still = send(strokes)) return "the desktop refused the keys: " + *still;
    }
    return std::nullopt;
}

}  // namespace velmora_desktop::platform::remote_desktop
