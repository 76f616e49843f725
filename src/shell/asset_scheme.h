#pragma once
// Serves the packed pages and assets under app://localhost/ from the compiled-in resources.
#include <QWebEngineUrlSchemeHandler>

namespace velmora_desktop::shell {

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// Before the QApplication exists.
void register_asset_scheme();

}  // namespace velmora_desktop::shell
