#include "shell/web_page.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

#include "base/log.h"

namespace velmora_desktop::shell {

bool is_external_web_url(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (url.scheme() == kAssetScheme && url.host() == kAssetHost) return true;
    if (url.scheme() == "about" || url.scheme() == "data") return !is_main_frame;
    if (type == NavigationTypeLinkClicked && is_external_web_url(url)) QDesktopServices::openUrl(url);
    log::core().warn("blocked navigation to {}", url.toString(QUrl::RemoveUserInfo).toStdString());
    return false;
}

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // The page's own clipboard writes (navigator.clipboard.writeText after a click) are refused
    // by the engine unless allowed; this page only ever shows our packed assets. Reading stays off.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    // No page opens a window of ours: web links asked for in a new window go to the browser.
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        if (is_external_web_url(request.requestedUrl())) QDesktopServices::openUrl(request.requestedUrl());
    });
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
    if (qEnvironmentVariableIsSet("VELMORA_PAGE_CONSOLE") || level == ErrorMessageLevel)
        log::core().info("[page] {}:{} {}", source.toStdString(), line, message.toStdString());
}

}  // namespace velmora_desktop::shell
