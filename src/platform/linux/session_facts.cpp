// The facts the session choice is made from: the environment, the Wayland compositor's globals,
// whether sway's IPC socket answers and which desktop portals the session bus offers.
#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/session_choice.h"

namespace velmora_desktop::platform::session {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    static_cast<Facts*>(data)->globals.emplace_back(interface);
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

void read_compositor(Facts& f) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        f.compositor_error = std::strerror(errno);
        return;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &f);
    f.compositor_reached = wl_display_roundtrip(display) >= 0;
    if (!f.compositor_reached) f.compositor_error = "the compositor closed the connection";
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
}

bool socket_answers(const std::string& path) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// The interface's "version" property on the desktop portal; 0 when absent or unanswered. The
// bus may start the portal for us, so the wait is bounded.
int portal_version(GDBusConnection* bus, const char* interface) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 700, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return 0;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    int version = g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)
                      ? static_cast<int>(g_variant_get_uint32(boxed))
                      : 0;
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return version;
}

void read_portals(Facts& f) {
    if (env("DBUS_SESSION_BUS_ADDRESS").empty()) return;  // never let gio start a bus of its own
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return;
    }
    f.global_shortcuts_portal = portal_version(bus, "org.freedesktop.portal.GlobalShortcuts");
    f.remote_desktop_portal = portal_version(bus, "org.freedesktop.portal.RemoteDesktop");
    g_object_unref(bus);
}

}  // namespace

Facts gather_facts() {
    Facts f;
    f.session_type = env("XDG_SESSION_TYPE");
    f.wayland_display = env("WAYLAND_DISPLAY");
    f.display = env("DISPLAY");
    f.swaysock = env("SWAYSOCK");
    f.desktop = env("XDG_CURRENT_DESKTOP");
    if (f.wayland_display.empty()) return f;  // an X11 session asks nothing more
    read_compositor(f);
    if (!f.compositor_reached) return f;
    f.sway_ipc = socket_answers(f.swaysock);
    read_portals(f);
    return f;
}

}  // namespace velmora_desktop::platform::session
