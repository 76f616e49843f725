// The activation policy. macOS: accessory processes have no Dock icon. Linux stand-in: while
// the process is an accessory its windows have no taskbar entry; the first bring-to-front makes
// it regular for the rest of the run.
#include <QEvent>
#include <QGuiApplication>
#include <QWebEngineView>

#include "platform/desktop_windows.h"
#include "shell/desktop_ops.h"
#include "shell/native_windows.h"

namespace velmora_desktop::shell {

namespace {

void apply(QWidget* w, ActivationPolicy policy) {
    if (native_windows() && w->testAttribute(Qt::WA_WState_Created))
        platform::set_taskbar_entry(static_cast<std::uintptr_t>(w->winId()), policy == ActivationPolicy::Regular);
}

// The window manager drops a window's states when it is hidden, so they are set again before
// each mapping (a Show event arrives before the native window is mapped).
class TaskbarRule : public QObject {
public:
    TaskbarRule(Shell& shell, QObject* parent) : QObject(parent), shell_(shell) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* w = qobject_cast<QWidget*>(watched)) apply(w, shell_.policy);
        return QObject::eventFilter(watched, event);
    }

private:
    Shell& shell_;
};

}  // namespace

void fill_activation_ops(Shell& shell) {
    shell.handle.set_activation_policy = [&shell](ActivationPolicy policy) {
        if (!shell.taskbar_rule) shell.taskbar_rule = new TaskbarRule(shell, qApp);
        QObject* rule = shell.taskbar_rule;
        shell.policy = policy;
        for (auto& [label, window] : shell.windows) {
            if (!window.view || window.panel) continue;  // a panel has no taskbar entry to manage
            window.view->removeEventFilter(rule);
            window.view->installEventFilter(rule);
            apply(window.view, policy);
        }
    };
}

}  // namespace velmora_desktop::shell
