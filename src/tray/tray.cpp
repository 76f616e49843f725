#include "tray/tray.h"

namespace velmora_desktop::tray {

std::optional<std::string> setup_tray(const AppHandle&) { return std::nullopt; }

void bring_window_to_front(const AppHandle& app, const std::string& label) {
    app.set_activation_policy(ActivationPolicy::Regular);
    app.show_window(label);
    app.focus_window(label);
}

void on_second_launch(const AppHandle& app, const std::vector<std::string>&, const std::string&) {
    if (!app.window_exists("main")) return;
    app.show_window("main");
    app.focus_window("main");
}

void on_deep_links(const AppHandle&, const std::vector<std::string>&) {}

}  // namespace velmora_desktop::tray
