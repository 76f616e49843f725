// The tray icon's menu and click events. The menu also opens on a left click.
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "shell/desktop_ops.h"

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

// The tray glyph is a template image: only its shape counts, and macOS tints it for the menu bar.
// X11 trays do not tint, and their panels are dark by default, so it is drawn light here.
QIcon tinted_template(const QIcon& icon) {
    QPixmap pixmap = icon.pixmap(64, 64);
    if (pixmap.isNull()) return icon;
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), QColor(0xf2, 0xf0, 0xee));
    painter.end();
    return QIcon(pixmap);
}

// A click also brings the main window forward, and under X11 that activation would close a menu
// opened before it; so the menu opens once one of our windows has the focus (or after a short
// wait when none takes it). A window only counts while it is visible: for a moment after a
// focused window is hidden, Qt still reports it as the focus window (it waits to see whether the
// focus comes straight back), and a click in that moment would otherwise open a menu that the
// activation closes again.
void popup_after_activation(QMenu* menu, QPoint at) {
    auto open = [menu, at] {
        if (!menu->isVisible()) menu->popup(at);
    };
    auto focused = [](QWindow* w) { return w && w->isVisible(); };
    if (focused(QGuiApplication::focusWindow())) return open();
    auto* once = new QObject(menu);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, once, [once, open, focused](QWindow* w) {
        if (!focused(w)) return;
        open();
        once->deleteLater();
    });
    QTimer::singleShot(400, once, [once, open] {
        open();
        once->deleteLater();
    });
}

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
        auto* menu = new QMenu();
        QObject::connect(tray, &QObject::destroyed, menu, &QObject::deleteLater);
        for (const auto& item : items) {
            if (item.id.empty()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromStdString(item.text));
            action->setObjectName(QString::fromStdString(item.id));
            QObject::connect(action, &QAction::triggered, tray, [on_item, id = item.id] { on_item(id); });
        }
        tray->setIcon(tinted_template(tray->icon()));
        // Not Qt's context menu: Qt would open that on a right press, before the click handler.
        QObject::connect(tray, &QSystemTrayIcon::activated, tray,
                         [menu, on_click](QSystemTrayIcon::ActivationReason reason) {
                             const QPoint at = QCursor::pos();
                             TrayClick click = click_of(reason);
                             on_click(click);
                             // The menu opens on a left click as well as on a right click.
                             if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                                 popup_after_activation(menu, at);
                         });
        return std::nullopt;
    };
}

}  // namespace velmora_desktop::shell
