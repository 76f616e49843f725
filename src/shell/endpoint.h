#pragma once
// One page's end of the bridge, published to its QWebChannel as "velmora": the page's calls go
// to the command dispatcher, with this page's context.
#include <QObject>
#include <QString>

#include "base/command_dispatcher.h"

namespace velmora_desktop::shell {

class Endpoint : public QObject {
    Q_OBJECT
public:
    // `commands` and what `context` refers to outlive the endpoint; context.window is the page's
    // window and context.bytes its bridge's byte store.
    Endpoint(const Catalogue& commands, CallContext context, QObject* parent);

public slots:
    // A page invokes a command; the answer comes back through `reply` with the same id.
    void invoke(int id, const QString& command, const QString& args_json);
    // The page no longer holds the byte array kept under `bytes_id` (it was garbage collected).
    void release_bytes(double bytes_id);
    // A new document starts: nothing the previous one was handed is needed any more.
    void forget_bytes();

signals:
    void reply(int id, bool ok, const QString& json);
    void event(const QString& name, const QString& payload_json);

private:
    const Catalogue& commands_;
    CallContext context_;
};

}  // namespace velmora_desktop::shell
