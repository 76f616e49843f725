#include "shell/web_page.h"

#include <QDesktopServices>
#include <QUrl>

#include "main/log.h"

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

namespace {
// Receives the first navigation of a page that asked for a new window, opens it in the browser
// when it is a web link, and goes away.
class ExternalLinkCatcher : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (is_external_web_url(url)) QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};
}  // namespace

QWebEnginePage* WebPage::createWindow(WebWindowType) { return new ExternalLinkCatcher(profile(), this); }

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
    if (qEnvironmentVariableIsSet("VELMORA_PAGE_CONSOLE") || level == ErrorMessageLevel)
        log::core().info("[page] {}:{} {}", source.toStdString(), line, message.toStdString());
}

}  // namespace velmora_desktop::shell
