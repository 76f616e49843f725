#include "shell/endpoint.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "base/log.h"
#include "shell/asset_scheme.h"
#include "shell/shell.h"

namespace velmora_desktop::shell {

Endpoint::Endpoint(Shell& shell, std::string window, QObject* parent)
    : QObject(parent), shell_(shell), window_(std::move(window)) {}

void Endpoint::invoke(int id, const QString& command, const QString& args_json) {
    QPointer<Endpoint> self(this);
    // Answers may come from runtime threads; they hop to the main thread before reaching the page.
    Reply answer = [self, id](bool ok, std::string json) {
        auto deliver = [self, id, ok, json = std::move(json)] {
            if (self) emit self->reply(id, ok, QString::fromStdString(json));
        };
        if (QThread::currentThread() == qApp->thread())
            deliver();
        else
            QMetaObject::invokeMethod(qApp, std::move(deliver), Qt::QueuedConnection);
    };

    const std::string name = command.toStdString();
    const QByteArray args = args_json.toUtf8();
    const std::string_view args_view(args.constData(), static_cast<std::size_t>(args.size()));

    if (name.rfind("plugin:", 0) == 0) {
        auto op = shell_.plugin_ops.find(name);
        auto permission = shell_.plugin_permissions.find(name);
        const auto& allowed = shell_.config.permissions;
        bool permitted = permission != shell_.plugin_permissions.end() &&
                         std::find(allowed.begin(), allowed.end(), permission->second) != allowed.end();
        if (op == shell_.plugin_ops.end() || !permitted) {
            std::string needed = permission != shell_.plugin_permissions.end()
                                     ? permission->second
                                     : name.substr(7, name.find('|') - 7) + ":allow-" +
                                           name.substr(name.find('|') + 1);
            std::replace(needed.begin(), needed.end(), '_', '-');
            answer(false, wire::quote(name + " not allowed. Permissions associated with this command: " + needed));
            return;
        }
        if (args_view.size() > kMaxArgsBytes) {
            answer(false, wire::quote("invalid args for command `" + name + "`: arguments too large"));
            return;
        }
        auto parsed = wire::parse(args_view.empty() ? std::string_view("{}") : args_view, &bridge_bytes());
        if (!parsed.value || !parsed.value->is_object()) {
            answer(false, wire::quote("invalid args for command `" + name +
                                      "`: " + (parsed.value ? "expected an object" : parsed.error)));
            return;
        }
        try {
            op->second(window_, *parsed.value, answer);
        } catch (const std::exception& e) {
            // An exception must not leave a Qt slot; the page gets it as the call's failure.
            log::core().error("{} failed: {}", name, e.what());
            answer(false, wire::quote(e.what()));
        }
        return;
    }

    CallContext ctx{shell_.handle, shell_.state, window_, &bridge_bytes()};
    if (!dispatch(shell_.commands, ctx, name, args_view, answer))
        answer(false, wire::quote("command " + name + " not found"));
}

void Endpoint::release_bytes(double bytes_id) { bridge_bytes().release(static_cast<std::int64_t>(bytes_id)); }

void Endpoint::forget_bytes() { bridge_bytes().release_owner(window_); }

}  // namespace velmora_desktop::shell
