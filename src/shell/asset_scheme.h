#pragma once
// Serves the packed pages and assets under app://localhost/ from the compiled-in resources, and
// the bridge's out-of-band byte arrays under app://localhost/.velmora/bytes/<id>.
#include <QWebEngineUrlSchemeHandler>

#include "base/wire.h"

namespace velmora_desktop::shell {

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // `bytes`: the byte arrays the bridge keeps for the pages; it outlives the handler.
    AssetSchemeHandler(const wire::ByteStore& bytes, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), bytes_(bytes) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const wire::ByteStore& bytes_;
};

// Before the QApplication exists.
void register_asset_scheme();

}  // namespace velmora_desktop::shell
