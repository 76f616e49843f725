#include "shell/start.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QWebEngineView>

#include <cstdio>

#include "base/log.h"
#include "shell/desktop_ops.h"
#include "shell/global_shortcuts.h"
#include "shell/plugins.h"
#include "shell/single_instance.h"

namespace velmora_desktop::shell {
namespace {

std::vector<std::string> deep_links_in(const std::vector<std::string>& args, const std::string& scheme) {
    std::vector<std::string> urls;
    for (const auto& a : args)
        if (a.rfind(scheme + ":", 0) == 0) urls.push_back(a);
    return urls;
}

}  // namespace

std::vector<CommandSpec> service_commands(Shell& shell) {
    std::vector<CommandSpec> all = plugin_commands(shell);
    std::vector<CommandSpec> shortcuts = global_shortcut_commands(shell);
    all.insert(all.end(), shortcuts.begin(), shortcuts.end());
    return all;
}

void init(Shell& shell) {
    fill_window_ops(shell);
    fill_desktop_ops(shell);
    start_global_shortcuts(shell);
}

int run(Shell& shell, const std::vector<std::string>& launch_args) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    app->setQuitOnLastWindowClosed(false);
    app->setApplicationName(QString::fromStdString(shell.config.product_name));
    app->setApplicationVersion(QString::fromStdString(shell.config.version));
    app->setDesktopFileName(QString::fromStdString(shell.config.identifier));

    // A second launch hands its arguments to the running instance and ends.
    auto instance = claim_single_instance(shell.config.identifier, launch_args, [&shell](
        std::vector<std::string> args, std::string cwd) {
        if (shell.hooks.on_second_launch) shell.hooks.on_second_launch(shell.handle, args, cwd);
        auto urls = deep_links_in(args, shell.config.url_scheme);
        if (!urls.empty() && shell.hooks.on_deep_links) shell.hooks.on_deep_links(shell.handle, urls);
    });
    if (!instance) return 0;

    init(shell);
    register_deep_link_handler(shell);

    for (const auto& wc : shell.config.windows) create_window(shell, wc);

    auto* tray = new QSystemTrayIcon(QIcon(QString::fromStdString(shell.config.tray_icon)), app);
    tray->setObjectName(QString::fromStdString(shell.config.tray_id));
    tray->setToolTip("Velmora - Voice Dictation");
    shell.trays[shell.config.tray_id] = tray;
    tray->show();

    if (shell.hooks.setup) {
        if (auto error = shell.hooks.setup(shell.handle)) {
            log::core().error("{}", *error);
            std::fprintf(stderr, "%s\n", error->c_str());
            return 1;
        }
    }

    auto urls = deep_links_in(launch_args, shell.config.url_scheme);
    if (!urls.empty() && shell.hooks.on_deep_links) {
        QMetaObject::invokeMethod(app, [&shell, urls] { shell.hooks.on_deep_links(shell.handle, urls); },
                                  Qt::QueuedConnection);
    }

    int status = app->exec();
    for (auto& [label, window] : shell.windows) delete window.view;
    shell.windows.clear();
    return status;
}

}  // namespace velmora_desktop::shell
