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

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    QString path = url.path();
    if (url.host() != kAssetHost || path.contains("..")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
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
