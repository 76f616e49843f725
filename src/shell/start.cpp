#include "shell/start.h"

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>

#include "base/log.h"
#include "platform/process.h"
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

namespace {
constexpr std::chrono::milliseconds kStorageWriteGrace{400};
}  // namespace

int run(Shell& shell, const std::vector<std::string>& launch_args) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    app->setQuitOnLastWindowClosed(false);
    app->setApplicationName(QString::fromStdString(shell.config.product_name));
    app->setApplicationVersion(QString::fromStdString(shell.config.version));
    app->setDesktopFileName(QString::fromStdString(shell.config.identifier));

    // A second launch hands its arguments to the running instance and ends.
    auto instance = claim_single_instance(shell.config.identifier, launch_args,
                                          [&shell](std::vector<std::string> args, std::string cwd) {
                                              if (shell.hooks.on_second_launch)
                                                  shell.hooks.on_second_launch(shell.handle, args, cwd);
                                              auto urls = deep_links_in(args, shell.config.url_scheme);
                                              if (!urls.empty() && shell.hooks.on_deep_links)
                                                  shell.hooks.on_deep_links(shell.handle, urls);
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
        QMetaObject::invokeMethod(
            app, [&shell, urls] { shell.hooks.on_deep_links(shell.handle, urls); }, Qt::QueuedConnection);
    }

    // Logging out, a service manager or Ctrl+C end the program as Quit does.
    if (const int requests = platform::watch_end_requests(); requests >= 0) {
        auto* notifier = new QSocketNotifier(requests, QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, app, [requests, app] {
            char bytes[16];
            while (::read(requests, bytes, sizeof bytes) > 0) {
            }
            log::core().info("asked to end; quitting");
            app->exit(0);
        });
    }

    int status = app->exec();
    for (auto& [label, window] : shell.windows) delete window.view;
    shell.windows.clear();
    // The pages' storage (their preferences) reaches the disk a few seconds after a change, or
    // when their profile closes. The profile closes on the event loop and writes on threads of
    // its own, with nothing to say when it has: the loop runs a little longer, well over the
    // ~50 ms the writing was seen to take, before the process ends.
    delete shell.profile;
    shell.profile = nullptr;
    QEventLoop closing;
    QTimer::singleShot(kStorageWriteGrace, &closing, &QEventLoop::quit);
    closing.exec();
    return status;
}

}  // namespace velmora_desktop::shell
