#include "tray/tray.h"

#include <algorithm>

#include "base/links.h"
#include "base/log.h"
#include "platform/global_keys.h"

namespace velmora_desktop::tray {
namespace {

constexpr const char* kMainWindow = "main";
constexpr const char* kTrayId = "main";
constexpr const char* kToggleSwitch = "--toggle-dictation";

void bring_main_to_front(const AppHandle& app) {
    if (app.window_exists(kMainWindow)) bring_window_to_front(app, kMainWindow);
}

}  // namespace

std::vector<MenuItem> menu_items() {
    // "retry" shows only while a failed dictation's recording is kept (show_retry_item).
    return {{"show", "Open Velmora"},
            {"retry", "Retry last dictation", false},
            {"feedback", "Send Feedback"},
            {"", ""},
            {"quit", "Quit"}};
}

std::optional<std::string> setup_tray(const AppHandle& app) {
    std::vector<MenuItem> items = menu_items();
    if (!app.tray_exists(kTrayId)) return std::string("tray not found");
    return app.set_tray_menu(
        kTrayId, items, [app](const std::string& id) { on_menu_item(app, id); },
        [app](TrayClick click) { on_icon_event(app, click); });
}

void bring_window_to_front(const AppHandle& app, const std::string& label) {
    app.set_activation_policy(ActivationPolicy::Regular);
    app.show_window(label);
    app.focus_window(label);
}

std::optional<std::string> show_retry_item(const AppHandle& app, bool available) {
    if (!app.show_tray_item) return std::string("tray not found");
    return app.show_tray_item(kTrayId, "retry", available);
}

void on_menu_item(const AppHandle& app, const std::string& id) {
    if (id == "show") {
        bring_main_to_front(app);
    } else if (id == "retry") {
        // The main page sends the newest kept recording again; its window shows how that went.
        bring_main_to_front(app);
        emit_event(app, "tray:retry-last", nullptr);
    } else if (id == "feedback") {
        bring_main_to_front(app);
        emit_event(app, "tray:feedback", nullptr);
    } else if (id == "quit") {
        // A recording or transcription in progress is abandoned.
        app.exit(0);
    }
}

void on_icon_event(const AppHandle& app, TrayClick click) {
    if (click == TrayClick::Click) bring_main_to_front(app);
}

void show_main_window(const AppHandle& app) {
    if (!app.window_exists(kMainWindow)) return;
    app.show_window(kMainWindow);
    app.focus_window(kMainWindow);
}

void on_second_launch(const AppHandle& app, const std::vector<std::string>& args, const std::string&) {
    // The toggle switch a user binds where the desktop cannot report a held shortcut: it starts
    // a dictation and the next one ends it, as a press and a release of the shortcut would.
    if (std::find(args.begin(), args.end(), kToggleSwitch) != args.end()) {
        if (platform::toggle_chords()) {
            log::hotkey().info("toggle switch: shortcut toggled");
            return;
        }
        log::hotkey().warn("toggle switch: no shortcut is registered (signed out, or the Fn key is chosen)");
    }
    show_main_window(app);
}

void on_deep_links(const AppHandle& app, const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        log::core().info("[deep-link] Received URL: {}", links::printable(url));
        links::LinkParts parts = links::split_link(url);
        if (parts.scheme != "velmora") continue;
        if (parts.host)
            log::core().warn("[deep-link] Unknown deep link host: \"{}\"", links::printable(*parts.host));
        else
            log::core().warn("[deep-link] Unknown deep link host: (none)");
        show_main_window(app);
    }
}

}  // namespace velmora_desktop::tray
