#include "shell/asset_scheme.h"

#include <QFile>
#include <QIODevice>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>
#include <cstring>

#include "shell/web_page.h"

namespace velmora_desktop::shell {

void register_asset_scheme() {
    QWebEngineUrlScheme scheme(kAssetScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure web origin of its own, not a "local" one: the engine refuses every network request
    // of a local scheme's page, and the main page talks to the service's API itself.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

// Reads stored bytes in place (no copy of a possibly large buffer) and keeps them alive until the
// request is done with them, even if the page releases the entry meanwhile.
class StoredBytes final : public QIODevice {
public:
    StoredBytes(std::shared_ptr<const Bytes> data, QObject* parent)
        : QIODevice(parent), data_(std::move(data)) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return static_cast<qint64>(data_->size()); }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min(max, size() - pos());
        if (n <= 0) return 0;
        std::memcpy(out, data_->data() + pos(), static_cast<std::size_t>(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::shared_ptr<const Bytes> data_;
};

}  // namespace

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
        auto data = number ? bytes_.get(id) : nullptr;
        if (!data) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* device = new StoredBytes(std::move(data), job);
        device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        job->reply("application/octet-stream", device);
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
