#pragma once
// Serves the packed pages and assets under app://localhost/ from the compiled-in resources, and
// the bridge's out-of-band byte arrays under app://localhost/.velmora/bytes/<id>.
#include <QWebEngineUrlSchemeHandler>

#include "base/wire.h"

namespace velmora_desktop::shell {

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// The byte arrays the bridge keeps for its pages (one store for the process).
wire::ByteStore& bridge_bytes();

// Before the QApplication exists.
void register_asset_scheme();

}  // namespace velmora_desktop::shell
