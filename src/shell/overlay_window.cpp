// Overlay-style windows: a frameless, see-through, click-through web view above everything else.
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include "platform/desktop_windows.h"
#include "shell/desktop_ops.h"

namespace velmora_desktop::shell {
namespace {

QWebEngineView* view_of(Shell& shell, const std::string& label) {
    auto it = shell.windows.find(label);
    return it == shell.windows.end() ? nullptr : it->second.view;
}

// Keeps the widget's idea of its flags and the live native window in step without re-creating
// the window (QWidget::setWindowFlags would hide it).
void set_window_flag(QWidget* w, Qt::WindowType flag, bool on) {
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(flag, on);
    w->overrideWindowFlags(flags);
    if (QWindow* native = w->windowHandle()) native->setFlags(flags);
}

// Calls `then` once `popup` has been hidden or destroyed.
class AfterPopup final : public QObject {
public:
    AfterPopup(QWidget* popup, std::function<void()> then) : QObject(popup), then_(std::move(then)) {
        popup->installEventFilter(this);
    }
    ~AfterPopup() override {
        if (then_) QTimer::singleShot(0, qApp, std::move(then_));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) deleteLater();
        return false;
    }

private:
    std::function<void()> then_;
};

// Showing a window makes Qt close any open popup, such as the tray menu the user is reading. A
// window that shows without the focus has no reason to do that, so it waits until the popup is
// gone.
void show_inactive(QWebEngineView* view) {
    if (!view->isVisible()) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            new AfterPopup(popup, [view = QPointer<QWebEngineView>(view)] {
                if (view) show_inactive(view);
            });
            return;
        }
        view->show();
    }
    view->raise();
}

}  // namespace

void fill_overlay_ops(Shell& shell) {
    AppHandle& h = shell.handle;
    h.create_window = [&shell](const WindowSpec& desc) -> std::optional<std::string> {
        if (shell.windows.count(desc.label)) return "a window labelled " + desc.label + " exists";
        WindowConfig config{desc.label, desc.page, desc.title, static_cast<int>(desc.width),
                            static_cast<int>(desc.height), false, false};
        QWebEngineView* view = create_window(shell, config).view;
        Qt::WindowFlags flags = Qt::Window;
        if (!desc.decorations) flags |= Qt::FramelessWindowHint;
        if (desc.always_on_top) flags |= Qt::WindowStaysOnTopHint;
        if (!desc.focused) flags |= Qt::WindowDoesNotAcceptFocus;
        view->setWindowFlags(flags);
        view->setAttribute(Qt::WA_ShowWithoutActivating, !desc.focused);
        view->move(qRound(desc.position.x), qRound(desc.position.y));
        view->resize(qRound(desc.width), qRound(desc.height));
        if (desc.visible) view->show();
        return std::nullopt;
    };
    // A floating, see-through, mouse-transparent panel: the compositor blends the page's
    // transparent background and the page draws the rounded pill itself. Whether the window
    // manager is bypassed for it is the platform's answer.
    h.setup_overlay_window = [&shell](const std::string& label) {
        auto it = shell.windows.find(label);
        if (it == shell.windows.end() || !it->second.view) return;
        QWebEngineView* view = it->second.view;
        it->second.panel = true;
        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                                Qt::NoDropShadowWindowHint;
        if (platform::panel_bypasses_window_manager()) flags |= Qt::X11BypassWindowManagerHint;
        view->setWindowFlags(flags);
        view->setAttribute(Qt::WA_TranslucentBackground);
        view->setAttribute(Qt::WA_ShowWithoutActivating);
        view->setStyleSheet(QStringLiteral("background: transparent"));
        view->page()->setBackgroundColor(Qt::transparent);
    };
    h.show_window_inactive = [&shell](const std::string& label) {
        if (QWebEngineView* view = view_of(shell, label)) show_inactive(view);
    };
    h.set_window_size = [&shell](const std::string& label, double width, double height) {
        if (QWebEngineView* view = view_of(shell, label)) view->resize(qRound(width), qRound(height));
    };
    h.move_window = [&shell](const std::string& label, Point p) {
        if (QWebEngineView* view = view_of(shell, label)) view->move(qRound(p.x), qRound(p.y));
    };
    h.set_window_geometry = [&shell](const std::string& label, Point p, double width, double height) {
        if (QWebEngineView* view = view_of(shell, label))
            view->setGeometry(qRound(p.x), qRound(p.y), qRound(width), qRound(height));
    };
    // Kept for the window's clip where the platform clips natively; elsewhere the page's own
    // rounded pill leaves the corners transparent.
    h.set_corner_radius = [&shell](const std::string& label, double radius) {
        if (QWebEngineView* view = view_of(shell, label)) view->setProperty("cornerRadius", radius);
    };
    h.set_ignore_mouse = [&shell](const std::string& label, bool ignore) -> std::optional<std::string> {
        QWebEngineView* view = view_of(shell, label);
        if (!view) return "window " + label + " not found";
        set_window_flag(view, Qt::WindowTransparentForInput, ignore);
        return std::nullopt;
    };
    h.open_url = [](const std::string& url) -> std::optional<std::string> {
        QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
        if (!parsed.isValid()) return "invalid URL";
        if (!QDesktopServices::openUrl(parsed)) return "no application can open the URL";
        return std::nullopt;
    };
}

}  // namespace velmora_desktop::shell
