#include <unistd.h>

#include "app/commands.h"
#include "app/restart.h"
#include "base/log.h"
#include "platform/process.h"
#include "tray/tray.h"

namespace velmora_desktop::commands {

Outcome get_platform() { return Outcome::of(platform::os_name()); }

Outcome restart_app(const AppHandle& app) {
    auto exe = platform::current_exe();
    if (!exe) {
        log::core().error("failed to get current exe path");
        return Outcome::fail("failed to get current exe path");
    }
    // The new instance waits for this one to end before it claims the single-instance slot,
    // so it is not handed over to us.
    auto error = platform::spawn_detached(*exe, {}, {restart_env_entry(getpid())});
    if (error) {
        log::core().error("failed to restart app: {}", *error);
        return Outcome::fail("failed to restart app");
    }
    app.exit(0);
    return Outcome::none();
}

Outcome set_tray_retry(const AppHandle& app, bool available) {
    // Without a tray there is no entry to show; the dashboard's list still offers the retry.
    if (auto error = tray::show_retry_item(app, available)) log::core().info("tray retry entry: {}", *error);
    return Outcome::none();
}

Outcome show_main_window(const AppHandle& app) {
    // A handle that cannot look for windows has none to show.
    if (app.window_exists) tray::show_main_window(app);
    return Outcome::none();
}

}  // namespace velmora_desktop::commands
