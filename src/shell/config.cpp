#include "shell/config.h"

#include "build_config.h"

namespace velmora_desktop::shell {

AppConfig packed_config() {
    AppConfig c;
    c.product_name = "Velmora";
    c.identifier = "com.velmora.desktop";
    c.version = build::kVersion;
    c.description = "Velmora - European voice dictation";
    c.url_scheme = "velmora";
    // Below 400 x 540 the sign-in card no longer fits across and the dashboard's list gets too
    // short to read; taller content scrolls inside the page above that.
    c.windows = {{"main", "index.html", "Velmora", 520, 750, true, false, 400, 540}};
    c.tray_id = "main";
    c.tray_icon = ":/icons/tray-icon.png";
    c.capability_windows = {"main", "overlay"};
    c.permissions = {
        "event:default",  // listen, unlisten, emit, emit_to
        "app:default",    // version, name, identifier, shell version, bundle type, listeners
        "clipboard:allow-write-text",
        "global-shortcut:allow-register",
        "global-shortcut:allow-unregister",
        "global-shortcut:allow-unregister-all",
        "autostart:allow-is-enabled",
        "autostart:allow-enable",
        "autostart:allow-disable",
        "opener:allow-open-url",
        "opener:allow-reveal-item-in-dir",
    };
    return c;
}

}  // namespace velmora_desktop::shell
