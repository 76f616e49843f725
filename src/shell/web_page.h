#pragma once
// A page that only ever shows packed assets: navigation elsewhere and new windows are refused,
// and links to the web go to the default browser.
#include <QWebEnginePage>

namespace velmora_desktop::shell {

inline constexpr const char* kAssetScheme = "app";
inline constexpr const char* kAssetHost = "localhost";

class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
};

// True for the URLs a page may hand to the default browser.
bool is_external_web_url(const QUrl& url);

}  // namespace velmora_desktop::shell
