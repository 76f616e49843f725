#pragma once
// One page's end of the bridge, published to its QWebChannel as "velmora".
#include <QObject>
#include <QString>

#include <string>

namespace velmora_desktop::shell {

struct Shell;

class Endpoint : public QObject {
    Q_OBJECT
public:
    Endpoint(Shell& shell, std::string window, QObject* parent);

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
    Shell& shell_;
    std::string window_;
};

}  // namespace velmora_desktop::shell
