#include "shell/plugins.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QtGlobal>

#include "base/log.h"
#include "platform/desktop_integration.h"
#include "platform/process.h"
#include "shell/web_page.h"

namespace velmora_desktop::shell {
namespace {

void ok(const Reply& reply, const Json& value = nullptr) { reply(true, wire::dump(value)); }
void fail(const Reply& reply, const std::string& text) { reply(false, wire::quote(text)); }

std::optional<std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

platform::AutostartEntry autostart_entry(const Shell& shell) {
    return {shell.config.identifier, shell.config.product_name, platform::current_exe().value_or("velmora")};
}

void register_events(Shell& shell) {
    // Listening is done in the page itself: every event reaches every page.
    add_plugin_op(shell, "event", "listen", "event:default", [](auto&, auto&, Reply r) { ok(r); });
    add_plugin_op(shell, "event", "unlisten", "event:default", [](auto&, auto&, Reply r) { ok(r); });
    auto emit_op = [&shell](bool targeted) {
        return [&shell, targeted](const std::string&, const Json& args, Reply reply) {
            auto event = string_arg(args, "event");
            if (!event || !valid_event_name(*event)) return fail(reply, "invalid event name");
            std::string target;
            if (targeted) {
                auto t = string_arg(args, "target");
                if (!t) return fail(reply, "missing target");
                target = *t;
            }
            Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
            deliver_event(shell, QString::fromStdString(*event), QString::fromStdString(wire::dump(payload)),
                          target);
            ok(reply);
        };
    };
    add_plugin_op(shell, "event", "emit", "event:default", emit_op(false));
    add_plugin_op(shell, "event", "emit_to", "event:default", emit_op(true));
}

void register_app_info(Shell& shell) {
    auto constant = [](Json value) {
        return [value](const std::string&, const Json&, Reply reply) { ok(reply, value); };
    };
    add_plugin_op(shell, "app", "version", "app:default", constant(shell.config.version));
    add_plugin_op(shell, "app", "name", "app:default", constant(shell.config.product_name));
    add_plugin_op(shell, "app", "identifier", "app:default", constant(shell.config.identifier));
    add_plugin_op(shell, "app", "shell_version", "app:default", constant(std::string(qVersion())));
    // Not installed from a bundle or package here.
    add_plugin_op(shell, "app", "bundle_type", "app:default", constant(nullptr));
    add_plugin_op(shell, "app", "register_listener", "app:default", constant(nullptr));
    add_plugin_op(shell, "app", "remove_listener", "app:default", constant(nullptr));
}

void register_clipboard(Shell& shell) {
    add_plugin_op(shell, "clipboard", "write_text", "clipboard:allow-write-text",
                  [](const std::string&, const Json& args, Reply reply) {
                      auto text = string_arg(args, "text");
                      if (!text) return fail(reply, "invalid args `text` for command `write_text`");
                      QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
                      ok(reply);
                  });
}

void register_opener(Shell& shell) {
    add_plugin_op(shell, "opener", "open_url", "opener:allow-open-url",
                  [](const std::string&, const Json& args, Reply reply) {
                      auto url = string_arg(args, "url");
                      QUrl parsed(QString::fromStdString(url.value_or("")), QUrl::StrictMode);
                      if (!url || !is_external_web_url(parsed))
                          return fail(reply, "only http, https and mailto links can be opened");
                      if (!QDesktopServices::openUrl(parsed)) return fail(reply, "no application can open " + *url);
                      ok(reply);
                  });
    add_plugin_op(shell, "opener", "reveal_item_in_dir", "opener:allow-reveal-item-in-dir",
                  [](const std::string&, const Json& args, Reply reply) {
                      auto path = string_arg(args, "path");
                      if (!path) return fail(reply, "invalid args `path` for command `reveal_item_in_dir`");
                      QFileInfo info(QString::fromStdString(*path));
                      if (!info.exists()) return fail(reply, "path does not exist: " + *path);
                      if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath())))
                          return fail(reply, "no file manager available");
                      ok(reply);
                  });
}

void register_autostart(Shell& shell) {
    add_plugin_op(shell, "autostart", "is_enabled", "autostart:allow-is-enabled",
                  [&shell](const std::string&, const Json&, Reply reply) {
                      ok(reply, platform::autostart_enabled(autostart_entry(shell)));
                  });
    add_plugin_op(shell, "autostart", "enable", "autostart:allow-enable",
                  [&shell](const std::string&, const Json&, Reply reply) {
                      if (auto e = platform::enable_autostart(autostart_entry(shell))) return fail(reply, *e);
                      ok(reply);
                  });
    add_plugin_op(shell, "autostart", "disable", "autostart:allow-disable",
                  [&shell](const std::string&, const Json&, Reply reply) {
                      if (auto e = platform::disable_autostart(autostart_entry(shell))) return fail(reply, *e);
                      ok(reply);
                  });
}

// Services that exist but are not granted to the pages; calls are refused by permission.
void register_refused(Shell& shell) {
    add_plugin_op(shell, "clipboard", "read_text", "clipboard:allow-read-text",
                  [](auto&, auto&, Reply r) { ok(r); });
}

}  // namespace

void register_plugins(Shell& shell) {
    register_events(shell);
    register_app_info(shell);
    register_clipboard(shell);
    register_opener(shell);
    register_autostart(shell);
    register_refused(shell);
}

void register_deep_link_handler(Shell& shell) {
    // Whatever the user's files hold, a failed registration never stops the start.
    std::optional<std::string> error;
    try {
        error = platform::register_url_scheme(autostart_entry(shell), shell.config.url_scheme);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (error) log::core().warn("[deep-link] cannot register the {} scheme: {}", shell.config.url_scheme, *error);
}

}  // namespace velmora_desktop::shell
