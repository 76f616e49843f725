// The tray icon's menu and click events. The menu also opens on a left click.
#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <string_view>

#include "platform/desktop_windows.h"
#include "shell/desktop_ops.h"
#include "shell/native_windows.h"

namespace velmora_desktop::shell {
namespace {

TrayClick click_of(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::Context:
        case QSystemTrayIcon::MiddleClick:
            return TrayClick::Click;
        case QSystemTrayIcon::DoubleClick:
            return TrayClick::DoubleClick;
        default:
            return TrayClick::Other;
    }
}

// The tray glyph is a template image: only its shape counts. Where the tray does not tint it, it
// is drawn light, for the dark panels that are the default there.
QIcon tinted_template(const QIcon& icon) {
    QPixmap pixmap = icon.pixmap(64, 64);
    if (pixmap.isNull()) return icon;
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), QColor(0xf2, 0xf0, 0xee));
    painter.end();
    return QIcon(pixmap);
}

// The keyboard focus of our windows as the window system last reported it. Qt's own record lags
// behind it: for up to 400 ms after a focused window is hidden, Qt still reports it as the focus
// window (it waits to see whether the focus comes straight back), and when it then drops it the
// application turns inactive, which closes any popup menu that is open.
class FocusWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit FocusWatch(QObject* parent)
        : QObject(parent), native_(native_windows()), in_(QGuiApplication::focusWindow() != nullptr) {
        qApp->installNativeEventFilter(this);
    }
    ~FocusWatch() override { qApp->removeNativeEventFilter(this); }

    // Whether Qt reports a focus window that the window system has already taken the focus from,
    // so that Qt is about to drop it. Where the platform cannot read Qt's window-system events,
    // Qt's record is taken as it stands.
    bool loss_pending() const { return native_ && !in_ && QGuiApplication::focusWindow(); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const platform::FocusChange change =
            platform::focus_change_of(std::string_view(type.constData(), type.size()), message);
        if (change == platform::FocusChange::None) return false;
        in_ = change == platform::FocusChange::In;
        // Qt handles the event after this filter: whoever waits looks once it has.
        QMetaObject::invokeMethod(this, &FocusWatch::changed, Qt::QueuedConnection);
        return false;
    }

signals:
    void changed();

private:
    bool native_;
    bool in_;
};

// A click also brings the main window forward, so the menu opens once one of our windows really
// has the focus; when none takes it, after a short wait, unless Qt is about to drop a focus window
// it still reports (that would close the menu at once); in any case after a longer one.
void popup_after_activation(QMenu* menu, QPoint at, FocusWatch& watch) {
    struct State {
        bool waited = false;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto* wait = new QObject(menu);
    auto attempt = [menu, at, wait, state, &watch](bool regardless) {
        if (state->done) return;
        QWindow* focus = QGuiApplication::focusWindow();
        const bool focused = focus && focus->isVisible() && !watch.loss_pending();
        if (!regardless && !focused && !(state->waited && !watch.loss_pending())) return;
        state->done = true;
        if (!menu->isVisible()) menu->popup(at);
        wait->deleteLater();
    };
    attempt(false);
    if (state->done) return;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, wait, [attempt] { attempt(false); });
    QObject::connect(&watch, &FocusWatch::changed, wait, [attempt] { attempt(false); });
    QTimer::singleShot(400, wait, [attempt, state] {
        state->waited = true;
        attempt(false);
    });
    QTimer::singleShot(1000, wait, [attempt] { attempt(true); });
}

// Qt turns a second press on the icon soon after the first (say, right after the menu was closed
// with the keyboard) into a double click, and its tray icon reports nothing for a right one; the
// menu opens on every left or right press all the same. The icon is known by where it is.
class MenuOnDoubleClick : public QObject {
public:
    MenuOnDoubleClick(QSystemTrayIcon* tray, QMenu* menu, FocusWatch& watch)
        : QObject(tray), tray_(tray), menu_(menu), watch_(watch) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonDblClick || !watched->isWidgetType()) return false;
        const auto* click = static_cast<QMouseEvent*>(event);
        const QPoint at = click->globalPosition().toPoint();
        if ((click->button() == Qt::LeftButton || click->button() == Qt::RightButton) &&
            static_cast<QWidget*>(watched)->isWindow() && tray_->geometry().contains(at))
            popup_after_activation(menu_, at, watch_);
        return false;
    }

private:
    QSystemTrayIcon* tray_;
    QMenu* menu_;
    FocusWatch& watch_;
};

}  // namespace

void fill_tray_ops(Shell& shell) {
    AppHandle& h = shell.handle;
    h.tray_exists = [&shell](const std::string& id) {
        auto it = shell.trays.find(id);
        return it != shell.trays.end() && it->second != nullptr;
    };
    h.set_tray_menu = [&shell](const std::string& id, const std::vector<MenuItem>& items,
                               std::function<void(const std::string&)> on_item,
                               std::function<void(TrayClick)> on_click) -> std::optional<std::string> {
        auto it = shell.trays.find(id);
        if (it == shell.trays.end() || !it->second) return std::string("tray not found");
        QSystemTrayIcon* tray = it->second;
        static FocusWatch* watch = new FocusWatch(qApp);
        auto* menu = new QMenu();
        QObject::connect(tray, &QObject::destroyed, menu, &QObject::deleteLater);
        shell.tray_menus[id] = menu;
        QObject::connect(menu, &QObject::destroyed, tray, [&shell, id, menu] {
            if (shell.tray_menus[id] == menu) shell.tray_menus.erase(id);
        });
        for (const auto& item : items) {
            if (item.id.empty()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromStdString(item.text));
            action->setObjectName(QString::fromStdString(item.id));
            action->setVisible(item.visible);
            QObject::connect(action, &QAction::triggered, tray, [on_item, id = item.id] { on_item(id); });
        }
        if (!platform::tray_tints_template_icons()) tray->setIcon(tinted_template(tray->icon()));
        new MenuOnDoubleClick(tray, menu, *watch);
        // Not Qt's context menu: Qt would open that on a right press, before the click handler.
        QObject::connect(tray, &QSystemTrayIcon::activated, tray,
                         [menu, on_click](QSystemTrayIcon::ActivationReason reason) {
                             const QPoint at = QCursor::pos();
                             TrayClick click = click_of(reason);
                             on_click(click);
                             // The menu opens on a left click as well as on a right click.
                             if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                                 popup_after_activation(menu, at, *watch);
                         });
        return std::nullopt;
    };
    h.show_tray_item = [&shell](const std::string& id, const std::string& item,
                                bool visible) -> std::optional<std::string> {
        auto it = shell.tray_menus.find(id);
        if (it == shell.tray_menus.end() || !it->second) return std::string("tray not found");
        for (QAction* action : it->second->actions()) {
            if (action->objectName() != QString::fromStdString(item)) continue;
            action->setVisible(visible);
            return std::nullopt;
        }
        return "no tray item " + item;
    };
}

}  // namespace velmora_desktop::shell

#include "tray_menu.moc"
