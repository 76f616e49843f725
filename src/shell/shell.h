#pragma once
// The Qt window shell: windows with web views, the bridge, tray icon, service plugins, single
// instance and deep links. Everything here runs on the main (Qt) thread unless a line says
// otherwise.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/command_dispatcher.h"
#include "shell/config.h"

class QObject;
class QWidget;
class QWebEngineProfile;
class QWebEngineView;
class QMenu;
class QSystemTrayIcon;

namespace velmora_desktop::shell {

class Endpoint;

struct Hooks {
    std::function<std::optional<std::string>(const AppHandle&)> setup;
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>
        on_second_launch;
    std::function<void(const AppHandle&, const std::vector<std::string>& urls)> on_deep_links;
};

struct Window {
    QWebEngineView* view = nullptr;  // the top-level window is the view itself
    Endpoint* endpoint = nullptr;
    bool panel = false;  // made a floating panel by setup_overlay_window
};

// The global shortcuts the pages registered, by the chord's canonical form, so "Ctrl+Shift+Space"
// and "Control+Shift+Space" are the same combination.
struct GlobalShortcuts {
    struct Registration {
        int id = 0;
        std::string shortcut;  // as the page wrote it; echoed in the events
        std::string window;    // who registered it and receives its events
    };
    std::map<std::string, Registration> by_chord;
    int next_id = 1;
};

struct Shell {
    AppConfig config;
    AppState& state;
    // Every command the pages may invoke, the shell's services among them (service_commands in
    // start.h); whoever composes the program fills it before the first window opens.
    Catalogue commands;
    AppHandle handle;
    Hooks hooks;
    std::map<std::string, Window> windows;
    std::map<std::string, QSystemTrayIcon*> trays;
    std::map<std::string, QMenu*> tray_menus;  // the menu each tray shows (tray_menu.cpp)
    ActivationPolicy policy = ActivationPolicy::Accessory;
    QObject* taskbar_rule = nullptr;  // made by the first set_activation_policy (activation.cpp)
    // The byte arrays the bridge keeps for the pages (wire.h). Never destroyed: an async reply may
    // still put bytes there after the shell has gone.
    wire::ByteStore& bytes = *new wire::ByteStore;
    QWebEngineProfile* profile = nullptr;  // the pages' profile, made with the first window
    GlobalShortcuts shortcuts;             // global_shortcuts.cpp

    Shell(AppConfig c, AppState& s, Hooks h) : config(std::move(c)), state(s), hooks(std::move(h)) {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
};

// Registers what must exist before the Qt application object (the asset URL scheme).
void prepare_process();

// Fills in the handle's events, main-thread hop and plain window operations (show, hide, focus,
// exit); the desktop operations are in desktop_ops.h.
void fill_window_ops(Shell& shell);

// Creates a web-view window for a packed page, with the bridge and the close-means-hide rule.
Window& create_window(Shell& shell, const WindowConfig& config);

// Sends an event to every page, or to the window `target` only. Main thread.
void deliver_event(Shell& shell, const QString& name, const QString& payload_json,
                   const std::string& target = {});

}  // namespace velmora_desktop::shell
