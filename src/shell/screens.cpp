// Screens and monitors from Qt: a screen's geometry is its frame, its available geometry the
// visible frame (what panels and docks leave); a monitor is the same screen in device pixels.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWebEngineView>

#include "platform/desktop_windows.h"
#include "shell/desktop_ops.h"

namespace velmora_desktop::shell {
namespace {

Rect rect_of(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

ScreenRecord screen_record(const QScreen* s) { return {rect_of(s->geometry()), rect_of(s->availableGeometry())}; }

MonitorRecord monitor_record(const QScreen* s) {
    const double scale = s->devicePixelRatio();
    const QRect g = s->geometry();
    return {g.x() * scale, g.y() * scale, g.width() * scale, g.height() * scale, scale};
}

// The screen of the window with the keyboard focus, in any application; else the one under the
// mouse pointer.
QScreen* focused_screen() {
    if (auto centre = platform::focused_window_centre())
        if (QScreen* s = QGuiApplication::screenAt(QPoint(qRound(centre->x), qRound(centre->y)))) return s;
    return QGuiApplication::screenAt(QCursor::pos());
}

}  // namespace

void fill_screen_ops(Shell& shell) {
    AppHandle& h = shell.handle;
    h.screens = [] {
        std::vector<ScreenRecord> out;
        for (const QScreen* s : QGuiApplication::screens()) out.push_back(screen_record(s));
        return out;
    };
    h.main_screen = []() -> std::optional<ScreenRecord> {
        if (const QScreen* s = focused_screen()) return screen_record(s);
        return std::nullopt;
    };
    h.monitors = []() -> std::optional<std::vector<MonitorRecord>> {
        std::vector<MonitorRecord> out;
        for (const QScreen* s : QGuiApplication::screens()) out.push_back(monitor_record(s));
        return out;
    };
    h.primary_monitor = []() -> std::optional<MonitorRecord> {
        if (const QScreen* s = QGuiApplication::primaryScreen()) return monitor_record(s);
        return std::nullopt;
    };
    h.current_monitor = [&shell](const std::string& label) -> std::optional<MonitorRecord> {
        auto it = shell.windows.find(label);
        if (it == shell.windows.end() || !it->second.view) return std::nullopt;
        QWebEngineView* view = it->second.view;
        // The screen that holds the window's centre; Qt's own notion lags behind programmatic moves.
        if (const QScreen* s = QGuiApplication::screenAt(view->geometry().center())) return monitor_record(s);
        if (const QScreen* s = view->screen()) return monitor_record(s);
        return std::nullopt;
    };
}

}  // namespace velmora_desktop::shell
