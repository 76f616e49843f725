/*
 * Builds the commands through which pages reach events, application facts, the clipboard, the
 * opener and autostart, and registers the application's URL scheme with the desktop. Each add_
 * function appends entries to one table, and each entry pairs a service and command name with the
 * permission it needs and a handler. Handlers check their own arguments and report failure as text
 * in the Outcome. Several keep a reference to the shell, which therefore has to outlive the
 * returned table.
 */
#include "shell/plugins.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QtGlobal>

#include "base/log.h"
#include "platform/clipboard.h"
#include "platform/desktop_integration.h"
#include "platform/process.h"
#include "shell/service_command.h"
#include "shell/web_page.h"

namespace velmora_desktop::shell {
namespace {

Outcome fail(const std::string& text) { return Outcome::fail(text); }

// A missing key and a value of another type both give nullopt, while an empty string counts as
// given.
std::optional<std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Autostart and the URL scheme share this entry, so both start the same executable. When its path
// can't be determined, the bare name "velmora" stands in.
platform::AutostartEntry autostart_entry(const Shell& shell) {
    return {shell.config.identifier, shell.config.product_name, platform::current_exe().value_or("velmora")};
}

using Table = std::vector<CommandSpec>;

void add_events(Table& t, Shell& shell) {
    // Listening is done in the page itself: every event reaches every page.
    auto nothing = [](const std::string&, const Json&) { return Outcome::none(); };
    // These two do nothing, but they must exist so that the page's call gets a successful answer
    // instead of an unknown-command error.
    t.push_back(service_command("event", "listen", "event:default", nothing));
    t.push_back(service_command("event", "unlisten", "event:default", nothing));
    // One builder serves both commands; the flag decides whether a target argument is required.
    auto emit_op = [&shell](bool targeted) {
        return [&shell, targeted](const std::string&, const Json& args) {
            auto event = string_arg(args, "event");
            if (!event || !valid_event_name(*event)) return fail("invalid event name");
            // For emit this stays empty, meaning that no window is singled out.
            std::string target;
            if (targeted) {
                auto t = string_arg(args, "target");
                if (!t) return fail("missing target");
                target = *t;
            }
            // An event without a payload carries JSON null, so there is always a value to dump.
            Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
            deliver_event(shell, QString::fromStdString(*event), QString::fromStdString(wire::dump(payload)),
                          target);
            return Outcome::none();
        };
    };
    t.push_back(service_command("event", "emit", "event:default", emit_op(false)));
    t.push_back(service_command("event", "emit_to", "event:default", emit_op(true)));
}

void add_app_info(Table& t, const Shell& shell) {
    // The value is copied into the handler when the table is built, so later changes to the
    // configuration don't show in the answers.
    auto constant = [](Json value) {
        return [value](const std::string&, const Json&) { return Outcome::of(value); };
    };
    t.push_back(service_command("app", "version", "app:default", constant(shell.config.version)));
    t.push_back(service_command("app", "name", "app:default", constant(shell.config.product_name)));
    t.push_back(service_command("app", "identifier", "app:default", constant(shell.config.identifier)));
    // qVersion gives the Qt version loaded at run time, which may differ from the one compiled
    // against.
    t.push_back(service_command("app", "shell_version", "app:default", constant(std::string(qVersion()))));
    // Not installed from a bundle or package here.
    t.push_back(service_command("app", "bundle_type", "app:default", constant(nullptr)));
    t.push_back(service_command("app", "register_listener", "app:default", constant(nullptr)));
    t.push_back(service_command("app", "remove_listener", "app:default", constant(nullptr)));
}

void add_clipboard(Table& t) {
    t.push_back(service_command("clipboard", "write_text", "clipboard:allow-write-text",
                                [](const std::string&, const Json& args) {
                                    auto text = string_arg(args, "text");
                                    if (!text) return fail("invalid args `text` for command `write_text`");
                                    // On Wayland the toolkit cannot set it from the background.
                                    const auto written = platform::write_clipboard_text(*text);
                                    // A handled write ends here even when it failed, with its
                                    // error going to the page; Qt's clipboard is used only when
                                    // the platform layer left the text alone.
                                    if (written.handled)
                                        return written.error.empty() ? Outcome::none() : fail(written.error);
                                    QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
                                    return Outcome::none();
                                }));
}

void add_opener(Table& t) {
    t.push_back(service_command("opener", "open_url", "opener:allow-open-url",
                                [](const std::string&, const Json& args) {
                                    auto url = string_arg(args, "url");
                                    // Strict mode rejects a malformed address instead of repairing
                                    // it. A missing argument is parsed as empty text and refused
                                    // by the check below.
                                    QUrl parsed(QString::fromStdString(url.value_or("")), QUrl::StrictMode);
                                    // The scheme is checked before the desktop sees the address,
                                    // because openUrl would also open local files and start the
                                    // handlers of other schemes.
                                    if (!url || !is_external_web_url(parsed))
                                        return fail("only http, https and mailto links can be opened");
                                    if (!QDesktopServices::openUrl(parsed))
                                        return fail("no application can open " + *url);
                                    return Outcome::none();
                                }));
    t.push_back(service_command("opener", "reveal_item_in_dir", "opener:allow-reveal-item-in-dir",
                                [](const std::string&, const Json& args) {
                                    auto path = string_arg(args, "path");
                                    if (!path)
                                        return fail("invalid args `path` for command `reveal_item_in_dir`");
                                    QFileInfo info(QString::fromStdString(*path));
                                    if (!info.exists()) return fail("path does not exist: " + *path);
                                    // This opens the containing folder without selecting the item:
                                    // for /home/a/b.txt it opens /home/a. fromLocalFile is needed
                                    // because characters such as # and % in a path would otherwise
                                    // be read as URL syntax.
                                    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath())))
                                        return fail("no file manager available");
                                    return Outcome::none();
                                }));
}

void add_autostart(Table& t, const Shell& shell) {
    t.push_back(service_command("autostart", "is_enabled", "autostart:allow-is-enabled",
                                [&shell](const std::string&, const Json&) {
                                    // The entry is built anew on each call, so the executable's
                                    // path is looked up at that moment rather than at start.
                                    return Outcome::of(platform::autostart_enabled(autostart_entry(shell)));
                                }));
    t.push_back(service_command("autostart", "enable", "autostart:allow-enable",
                                [&shell](const std::string&, const Json&) {
                                    // A returned text means failure; an empty optional means the
                                    // entry was enabled.
                                    if (auto e = platform::enable_autostart(autostart_entry(shell)))
                                        return fail(*e);
                                    return Outcome::none();
                                }));
    t.push_back(service_command("autostart", "disable", "autostart:allow-disable",
                                [&shell](const std::string&, const Json&) {
                                    if (auto e = platform::disable_autostart(autostart_entry(shell)))
                                        return fail(*e);
                                    return Outcome::none();
                                }));
}

// Services that exist but are not granted to the pages; calls are refused by permission.
void add_refused(Table& t) {
    // The handler reads nothing, so granting the permission alone would give a page an empty
    // answer, not the clipboard's text.
    t.push_back(service_command("clipboard", "read_text", "clipboard:allow-read-text",
                                [](const std::string&, const Json&) { return Outcome::none(); }));
}

}  // namespace

std::vector<CommandSpec> plugin_commands(Shell& shell) {
    Table t;
    add_events(t, shell);
    add_app_info(t, shell);
    add_clipboard(t);
    add_opener(t);
    add_autostart(t, shell);
    add_refused(t);
    return t;
}

void register_deep_link_handler(Shell& shell) {
    // Whatever the user's files hold, a failed registration never stops the start.
    std::optional<std::string> error;
    // Registration can fail by returning a text or by throwing; both end up in the one optional
    // and are logged as the same warning.
    try {
        error = platform::register_url_scheme(autostart_entry(shell), shell.config.url_scheme);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (error)
        log::core().warn("[deep-link] cannot register the {} scheme: {}", shell.config.url_scheme, *error);
}

}  // namespace velmora_desktop::shell
