/*
 * Lets one instance per user run at a time, using a local socket as the meeting point. A launch
 * first tries to connect: if something answers, it sends its arguments and directory as one line
 * of JSON and gives up its own start. Otherwise it listens on that same path and passes each later
 * launch's line to the callback, from the event loop.
 */
#include "shell/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

#include "base/log.h"
#include "base/wire.h"

namespace velmora_desktop::shell {
namespace {

// The user id keeps users apart where the fallback, a temporary directory, is shared.
QString socket_path(const std::string& identifier) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir + "/" + QString::fromStdString(identifier) + "-" + QString::number(getuid()) + ".sock";
}

// A connection alone counts as success: a write or close that times out still returns true.
bool hand_over(const QString& path, const std::vector<std::string>& args) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000)) return false;
    Json message = {{"args", args}, {"cwd", QDir::currentPath().toStdString()}};
    // The newline ends the message; the reader does nothing until canReadLine sees it.
    socket.write(QByteArray::fromStdString(message.dump() + "\n"));
    socket.waitForBytesWritten(1000);
    // Wait until the running instance has read the message and closed the connection.
    socket.waitForDisconnected(2000);
    return true;
}

}  // namespace

std::unique_ptr<QLocalServer> claim_single_instance(const std::string& identifier,
                                                    const std::vector<std::string>& args,
                                                    SecondLaunch on_second_launch) {
    const QString path = socket_path(identifier);
    if (hand_over(path, args)) return nullptr;

    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Must come after the failed connection above, since it would also unlink a live instance's
    // socket.
    QLocalServer::removeServer(path);  // a stale socket of an instance that died
    if (!server->listen(path)) {
        log::core().warn("single instance: cannot listen: {}", server->errorString().toStdString());
        // Not null, which the caller takes as "handed over" and exits; this launch runs on without
        // listening.
        return server;
    }
    auto* raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, on_second_launch] {
        while (QLocalSocket* socket = raw->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, on_second_launch] {
                if (!socket->canReadLine()) return;
                auto parsed = wire::parse(socket->readLine(64 * 1024).toStdString());
                // Closing before the callback runs frees the sender from its wait.
                socket->disconnectFromServer();
                socket->deleteLater();
                if (!parsed.value || !parsed.value->is_object()) return;
                std::vector<std::string> launch_args;
                for (const auto& a : parsed.value->value("args", Json::array()))
                    if (a.is_string()) launch_args.push_back(a.get<std::string>());
                on_second_launch(std::move(launch_args), parsed.value->value("cwd", std::string()));
            });
            // Also frees a connection that closes without sending a full line.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return server;
}

}  // namespace velmora_desktop::shell
