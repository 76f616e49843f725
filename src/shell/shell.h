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

class QWidget;
class QWebEngineView;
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

// A service plugin operation: (calling window, arguments, reply).
using PluginOp = std::function<void(const std::string& window, const Json& args, Reply reply)>;

struct Shell {
    AppConfig config;
    AppState& state;
    const Catalogue& commands;
    AppHandle handle;
    Hooks hooks;
    std::map<std::string, Window> windows;
    std::map<std::string, QSystemTrayIcon*> trays;
    // "plugin:<name>|<op>" -> operation, and the permission each needs.
    std::map<std::string, PluginOp> plugin_ops;
    std::map<std::string, std::string> plugin_permissions;
    ActivationPolicy policy = ActivationPolicy::Accessory;

    Shell(AppConfig c, AppState& s, const Catalogue& cmds, Hooks h)
        : config(std::move(c)), state(s), commands(cmds), hooks(std::move(h)) {}
};

// Registers what must exist before the Qt application object (the asset URL scheme).
void prepare_process();

// Runs the shell until the event loop ends; returns the exit status. Needs a QApplication.
int run(Shell& shell, const std::vector<std::string>& launch_args);

// Fills in the application handle and registers the service plugins; `run` does this itself.
void init(Shell& shell);

// Creates a web-view window for a packed page, with the bridge and the close-means-hide rule.
Window& create_window(Shell& shell, const WindowConfig& config);

// Sends an event to every page, or to the window `target` only. Main thread.
void deliver_event(Shell& shell, const QString& name, const QString& payload_json,
                   const std::string& target = {});

// Registers a plugin operation under "plugin:<plugin>|<op>" needing `permission`.
void add_plugin_op(Shell& shell, const std::string& plugin, const std::string& op,
                   const std::string& permission, PluginOp fn);

}  // namespace velmora_desktop::shell
