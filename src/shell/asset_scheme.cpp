#include "shell/asset_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/web_page.h"

namespace velmora_desktop::shell {

void register_asset_scheme() {
    QWebEngineUrlScheme scheme(kAssetScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

wire::ByteStore& bridge_bytes() {
    static auto* store = new wire::ByteStore;  // never destroyed: async replies may outlive main
    return *store;
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    static const QString kBytesPath = QStringLiteral("/.velmora/bytes/");
    const QUrl url = job->requestUrl();
    QString path = url.path();
    if (url.host() != kAssetHost || path.contains("..")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (path.startsWith(kBytesPath)) {
        bool number = false;
        const qint64 id = path.mid(kBytesPath.size()).toLongLong(&number);
        auto data = number ? bridge_bytes().get(id) : nullptr;
        if (!data) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
        buffer->open(QIODevice::ReadOnly);
        job->reply("application/octet-stream", buffer);
        return;
    }
    if (path.isEmpty() || path == "/") path = "/index.html";
    auto* file = new QFile(":/web" + path, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    static const QMimeDatabase mime;
    QByteArray type = mime.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
    if (path.endsWith(".js") || path.endsWith(".mjs")) type = "text/javascript";
    job->reply(type, file);
}

}  // namespace velmora_desktop::shell
