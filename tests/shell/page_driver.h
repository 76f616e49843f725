#pragma once
// Drives a page of the real shell in-process: evaluates script and awaits promises by letting the
// Qt event loop run until the page has stored the outcome.
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <optional>
#include <string>

#include "base/wire.h"

namespace velmora_desktop::testing {

// Runs `expression` (which may return a promise) and returns {"ok": value} or {"err": reason};
// std::nullopt when nothing came back within the time limit. The page reports the outcome by
// setting its title, which the shell signals back.
inline std::optional<Json> await_js(QWebEnginePage* page, const std::string& expression, int timeout_ms = 10000) {
    static int counter = 0;
    const std::string tag = "await" + std::to_string(++counter) + ":";
    QEventLoop loop;
    std::optional<Json> result;
    auto connection = QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString& title) {
        std::string t = title.toStdString();
        if (result || t.rfind(tag, 0) != 0) return;
        result = Json::parse(t.substr(tag.size()));
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    page->runJavaScript(QString::fromStdString(
        "Promise.resolve().then(() => (" + expression + ")).then(" +
        "v => { document.title = '" + tag + "' + JSON.stringify({ok: v === undefined ? null : v}); }," +
        "e => { document.title = '" + tag + "' + JSON.stringify({err: (e instanceof Error) ? String(e) : e}); });"));
    if (!result) loop.exec();
    QObject::disconnect(connection);
    return result;
}

// Waits until the page has finished loading; call before returning to the event loop.
inline bool wait_loaded(QWebEngineView* view, int timeout_ms = 15000) {
    QEventLoop loop;
    bool ok = false;
    auto connection = QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool success) {
        ok = success;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return ok;
}

}  // namespace velmora_desktop::testing
