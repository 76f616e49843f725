#include "shell/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "base/geometry.h"
#include "platform/desktop_windows.h"
#include "shell/native_windows.h"

namespace velmora_desktop::shell {
namespace {

Rect rect_of(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

// The screen's available area, cut down to the window manager's work area where it says less.
Rect work_area(const QScreen* screen) {
    QRect area = screen->availableGeometry();
    if (!native_windows()) return rect_of(area);
    if (auto desk = platform::desktop_work_area()) {
        const double scale = screen->devicePixelRatio();
        const QRect logical(qRound(desk->x / scale), qRound(desk->y / scale), qRound(desk->width / scale),
                            qRound(desk->height / scale));
        const QRect both = area.intersected(logical);
        if (!both.isEmpty()) area = both;
    }
    return rect_of(area);
}

Insets frame_of(QWidget* view, const QScreen* screen) {
    if (!native_windows() || !view->testAttribute(Qt::WA_WState_Created)) return {};
    auto extents = platform::frame_extents(static_cast<std::uintptr_t>(view->winId()));
    if (!extents) return {};
    const double scale = screen->devicePixelRatio();
    return {extents->left / scale, extents->right / scale, extents->top / scale, extents->bottom / scale};
}

void place(QWidget* view, const WindowConfig& config) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const Rect r = fit_window(work_area(screen), config.width, config.height, config.min_width,
                              config.min_height, frame_of(view, screen));
    view->setGeometry(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height));
}

// The Show event comes before the window is mapped, so the window manager sees the final place.
class FirstShow : public QObject {
public:
    FirstShow(WindowConfig config, QWidget* view) : QObject(view), config_(std::move(config)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            place(static_cast<QWidget*>(watched), config_);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    WindowConfig config_;
};

}  // namespace

void place_in_work_area(QWidget* view, const WindowConfig& config) {
    // The frame's size is asked for now; the answer is there long before the window first shows.
    if (native_windows()) platform::request_frame_extents(static_cast<std::uintptr_t>(view->winId()));
    place(view, config);
    view->installEventFilter(new FirstShow(config, view));
}

}  // namespace velmora_desktop::shell
