// The window KWin has active, for the typing guard: a KWin script of ours, loaded over KWin's
// scripting interface, calls back on every activation with the window's internal id (none when no
// window is active). Calls are taken only from KWin's own bus connection. The script replaces the
// one an earlier run left behind (it has a fixed name) and goes with KWin when KWin quits.
#include <fcntl.h>
#include <gio/gio.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "platform/linux/key_backends.h"
#include "platform/linux/wayland/portal.h"

namespace velmora_desktop::platform::kwin_focus {
namespace {

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kPath = "/org/velmora/KWinFocus";
constexpr const char* kInterface = "org.velmora.KWinFocus";
constexpr const char* kPlugin = "velmora-focus";
// GDBus dispatches by this description, so the method name and its single string argument must
// agree with the script's callDBus line and with on_call().
constexpr const char* kXml =
    "<node><interface name='org.velmora.KWinFocus'><method name='Activated'><arg type='s' direction='in'/>"
    "</method></interface></node>";

// Shared by the thread in run(), which writes it, and the callers of active_window(), which read
// only the atomics. `kwin` is plain because it is set and compared on that one thread.
struct State {
    std::atomic<bool> live{false};  // KWin answered and still owns its name
    std::atomic<std::uint64_t> focus{0};
    std::string kwin;  // KWin's unique bus name: the only caller taken
    std::promise<void> heard;
    std::atomic<bool> first{true};
};

// 0 is kept for "no active window", so a hash that happens to be 0 becomes 1. The ids are only
// good for comparing within this process, since std::hash may differ between runs.
std::uint64_t id_of(const std::string& uuid) {
    if (uuid.empty()) return 0;
    const auto h = std::hash<std::string>{}(uuid);
    return h == 0 ? 1 : h;
}

// Runs on the thread of run(), while that iterates its context. D-Bus gives the sender as a unique
// name, which is why it is compared with the resolved owner and not with the well-known name.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (!sender || s->kwin != sender || std::string(method) != "Activated") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "only KWin reports the active window");
        return;
    }
    const gchar* uuid = nullptr;
    g_variant_get(parameters, "(&s)", &uuid);
    // Stored before `first` is cleared: a reader that sees `first` false must find a reported
    // window here, not the initial 0.
    s->focus = id_of(uuid ? uuid : "");
    // A promise can be fulfilled only once and throws the second time, so the exchange lets just
    // the first report through.
    if (s->first.exchange(false)) s->heard.set_value();
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      gpointer data) {
    // Ends the last loop in run() and makes active_window() answer nullopt from here on; `current`
    // stays set, so no second script is started.
    static_cast<State*>(data)->live = false;  // KWin quit or restarted: its scripts are gone
}

// The caller owns the reply and must unref it. Null means failure, with the reason in `error`; on
// success `error` is left as it was.
GVariant* call(GDBusConnection* bus, const char* method, GVariant* args, std::string& error) {
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kKWin, "/Scripting", "org.kde.kwin.Scripting", method,
                                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &e);
    if (!reply) error = portal::error_text(e);
    return reply;
}

// Writes the script into the user's runtime folder (owner only); empty path on failure.
std::string write_script(const std::string& bus_name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return "";
    const std::string path = std::string(runtime) + "/velmora-kwin-focus-" + std::to_string(getpid()) + ".js";
    // KWin 5 names windows "clients"; KWin 6 calls them windows.
    const std::string script = "function tell(w) { callDBus('" + bus_name + "', '" + kPath + "', '" +
                               kInterface +
                               "', 'Activated', w ? String(w.internalId) : ''); }\n"
                               "(workspace.windowActivated || workspace.clientActivated).connect(tell);\n"
                               "tell(workspace.activeWindow !== undefined ? workspace.activeWindow"
                               " : workspace.activeClient);\n";
    // The name holds the process id, so a leftover file with the same id is truncated and reused.
    // A symbolic link in its place makes the open fail.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    // A short write counts as failure, so KWin is not handed half a script.
    const bool ok = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    close(fd);
    if (!ok) unlink(path.c_str());
    return ok ? path : "";
}

// Body of the detached thread. `ready` gets exactly one value: the reason on failure, or an empty
// string once the script is started. The callbacks hold a raw pointer to the state, which the `s`
// parameter keeps alive while the loops run.
void run(std::shared_ptr<State> s, std::string address, std::promise<std::string> ready) {
    pthread_setname_np(pthread_self(), "velmora-kwinfocus");
    GMainContext* context = g_main_context_new();
    // GDBus delivers to the context that is the thread's default when an object is registered or a
    // signal subscribed, so this has to come before both.
    g_main_context_push_thread_default(context);
    std::string bus_error;
    GDBusConnection* bus = portal::open_own_bus(address, bus_error);
    auto fail = [&](std::string why) {
        ready.set_value(std::move(why));
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    };
    if (!bus) return fail(bus_error);
    GError* owner_error = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", kKWin), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &owner_error);
    if (!owner) return fail("KWin is not on the session bus: " + portal::error_text(owner_error));
    const gchar* owner_name = nullptr;
    g_variant_get(owner, "(&s)", &owner_name);
    // The "&s" string belongs to the reply, so it is copied before the unref.
    s->kwin = owner_name;
    g_variant_unref(owner);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object and the subscription must exist before the script starts, as it reports at once.
    // Calls arriving during the synchronous calls below wait in the context until the loop
    // iterates it, so on_call() cannot run before `live` is set.
    g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, s.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                       "NameOwnerChanged", "/org/freedesktop/DBus", kKWin,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, s.get(), nullptr);

    const std::string path = write_script(g_dbus_connection_get_unique_name(bus));
    if (path.empty()) return fail("cannot write KWin's script into XDG_RUNTIME_DIR");
    std::string error;
    // The result does not matter: there may be nothing to unload. Any error text left here is
    // replaced if a later call fails.
    if (GVariant* r = call(bus, "unloadScript", g_variant_new("(s)", kPlugin), error)) g_variant_unref(r);
    GVariant* loaded = call(bus, "loadScript", g_variant_new("(ss)", path.c_str(), kPlugin), error);
    GVariant* started = loaded ? call(bus, "start", nullptr, error) : nullptr;
    if (loaded) g_variant_unref(loaded);
    if (started) g_variant_unref(started);
    if (!started) {
        unlink(path.c_str());
        return fail("KWin did not run the script: " + error);
    }
    // Set before the caller is released and before the loops: the last loop would end at once on
    // false.
    s->live = true;
    ready.set_value("");
    // The script's first call says which window is active now; KWin has read the file by then.
    bool waited = false;
    // The iteration below blocks until something happens, so without a timer a script that never
    // reports would hold the thread there and the file would stay.
    GSource* timeout = g_timeout_source_new_seconds(3);
    g_source_set_callback(
        timeout, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &waited,
        nullptr);
    g_source_attach(timeout, context);
    while (s->first && !waited) g_main_context_iteration(context, TRUE);
    // Does nothing if the timer has already fired and removed itself; the unref drops the
    // reference from its creation.
    g_source_destroy(timeout);
    g_source_unref(timeout);
    unlink(path.c_str());
    while (s->live) g_main_context_iteration(context, TRUE);
}

std::mutex mutex;
std::shared_ptr<State> current;
bool unavailable = false;  // not KWin, or it refused: asked once

}  // namespace

// The lock is held through the whole start, so simultaneous first callers wait for one script
// instead of loading several. That first call can block for several seconds of D-Bus timeouts;
// later ones only copy the pointer and read atomics.
std::optional<std::uint64_t> active_window() {
    std::shared_ptr<State> s;
    {
        std::lock_guard lock(mutex);
        if (!current && !unavailable) {
            const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            if (!address || !*address) {
                unavailable = true;
                return std::nullopt;
            }
            auto state = std::make_shared<State>();
            std::promise<std::string> ready;
            auto started = ready.get_future();
            auto heard = state->heard.get_future();
            const auto begun = std::chrono::steady_clock::now();
            std::thread(run, state, std::string(address), std::move(ready)).detach();
            if (const std::string why = started.get(); !why.empty()) {
                log::core().info("active window: not followed ({})", why);
                unavailable = true;
                return std::nullopt;
            }
            // The answer at the first release must already be KWin's.
            const bool told = heard.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begun);
            log::core().info("active window: followed through a KWin script ({} after {} ms)",
                             told ? "first report" : "no report yet", ms.count());
            // Kept even without a report in that second: the answer stays nullopt until the
            // script's first call arrives, then follows it.
            current = state;
        }
        s = current;
    }
    if (!s || !s->live || s->first) return std::nullopt;  // never heard from the script: unknown
    // 0 here is a real answer, no window active, unlike the nullopt above.
    return s->focus.load();
}

}  // namespace velmora_desktop::platform::kwin_focus
