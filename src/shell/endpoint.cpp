/*
 * Carries a page's calls to the command dispatcher and sends each answer back as the reply signal,
 * whichever thread produced it. The two byte slots let go of stored arrays, one by id or the
 * window's whole set.
 */
#include "shell/endpoint.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace velmora_desktop::shell {

Endpoint::Endpoint(const Catalogue& commands, CallContext context, QObject* parent)
    : QObject(parent), commands_(commands), context_(std::move(context)) {}

void Endpoint::invoke(int id, const QString& command, const QString& args_json) {
    // The endpoint may be gone when a command answers; this pointer is null then and the answer is
    // dropped.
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
    if (!dispatch(commands_, context_, name, args_view, answer))
        answer(false, wire::quote(unknown_command_error(name)));
}

// The id arrives as a double, JavaScript's number type, which holds whole numbers exactly up to
// 2^53.
void Endpoint::release_bytes(double bytes_id) {
    context_.bytes->release(static_cast<std::int64_t>(bytes_id));
}

void Endpoint::forget_bytes() { context_.bytes->release_owner(context_.window); }

}  // namespace velmora_desktop::shell
