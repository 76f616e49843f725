#include "app/setup.h"

#include <chrono>

#include "app/credentials.h"
#include "hotkey/commands.h"
#include "hotkey/hotkey.h"
#include "overlay/overlay.h"
#include "tray/tray.h"

namespace velmora_desktop {

std::optional<std::string> setup(const AppHandle& app, AppState& state) {
    if (auto error = tray::setup_tray(app)) return error;
    app.set_activation_policy(ActivationPolicy::Accessory);
    // Deep links are delivered by the shell to tray::on_deep_links from here on.
    auto [x, y] = overlay::init_overlay(app, state.overlay);
    overlay::start_overlay_monitor(app, x, y);
    hotkey::init(app);
    commands::watch_shortcut_mode(app);
    load_stored_token(state, std::chrono::milliseconds(1500));
    return std::nullopt;
}

}  // namespace velmora_desktop
