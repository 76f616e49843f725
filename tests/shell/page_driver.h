#pragma once
// Drives a page of the real shell in-process: evaluates script and awaits promises by letting the
// Qt event loop run until the page has stored the outcome.
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>
#include <string>

#include "base/wire.h"

namespace velmora_desktop::testing {

// Runs `expression` (which may return a promise) and returns {"ok": value} or {"err": reason};
// std::nullopt when nothing came back within the time limit. The page keeps the outcome as JSON
// text in a global and sets its title to a short marker, which the shell signals back; the text
// itself is then fetched with runJavaScript, whose reply has no length limit (a title is cut
// after about 4 KB, which broke the parse of larger results).
inline std::optional<Json> await_js(QWebEnginePage* page, const std::string& expression, int timeout_ms = 10000) {
    static int counter = 0;
    const std::string key = "await" + std::to_string(++counter);
    const std::string marker = key + ":done";
    // Shared with the runJavaScript reply, which may arrive after this call has given up.
    struct State {
        QEventLoop loop;
        std::optional<Json> result;
        bool fetching = false;
        bool waiting = true;
    };
    auto state = std::make_shared<State>();
    auto connection = QObject::connect(page, &QWebEnginePage::titleChanged, [page, state, key, marker](const QString& title) {
        if (state->fetching || title.toStdString() != marker) return;
        state->fetching = true;
        page->runJavaScript(
            QString::fromStdString("(() => { const r = window.__velmoraAwait['" + key + "']; delete window.__velmoraAwait['" +
                                   key + "']; return r; })()"),
            [state](const QVariant& value) {
                if (!state->waiting) return;
                state->result = Json::parse(value.toString().toStdString());
                state->loop.quit();
            });
    });
    QTimer::singleShot(timeout_ms, &state->loop, &QEventLoop::quit);
    const std::string keep = "(window.__velmoraAwait = window.__velmoraAwait || {})['" + key + "'] = ";
    page->runJavaScript(QString::fromStdString(
        "Promise.resolve().then(() => (" + expression + ")).then(" +
        "v => { " + keep + "JSON.stringify({ok: v === undefined ? null : v}); document.title = '" + marker + "'; }," +
        "e => { " + keep + "JSON.stringify({err: (e instanceof Error) ? String(e) : e}); document.title = '" + marker + "'; });"));
    if (!state->result) state->loop.exec();
    state->waiting = false;
    QObject::disconnect(connection);
    return state->result;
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
