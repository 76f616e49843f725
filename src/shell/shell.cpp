#include "shell/shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "platform/desktop_windows.h"
#include "platform/session.h"
#include "shell/asset_scheme.h"
#include "shell/endpoint.h"
#include "shell/web_page.h"
#include "shell/window_placement.h"

// Resources compiled into the static shell library must be pulled in by name.
static void init_shell_resources() {
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(icons);
}

namespace velmora_desktop::shell {
namespace {

bool on_main_thread() { return QThread::currentThread() == qApp->thread(); }

// Closing any window only hides it: the page, and dictation with it, keeps running.
class CloseMeansHide : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            if (auto* widget = qobject_cast<QWidget*>(watched)) widget->hide();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The pages' profile: the asset scheme (with this shell's byte arrays) and the bridge script.
QWebEngineProfile* profile_of(Shell& shell) {
    if (!shell.profile) {
        auto* p = new QWebEngineProfile(QStringLiteral("velmora"), qApp);
        p->installUrlSchemeHandler(kAssetScheme, new AssetSchemeHandler(shell.bytes, p));
        QFile channel(":/qtwebchannel/qwebchannel.js");
        QFile bridge(":/shell/bridge.js");
        channel.open(QIODevice::ReadOnly);
        bridge.open(QIODevice::ReadOnly);
        QWebEngineScript script;
        script.setName("velmora-bridge");
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(QString::fromUtf8(channel.readAll() + "\n" + bridge.readAll()));
        p->scripts()->insert(script);
        shell.profile = p;
    }
    return shell.profile;
}

QWidget* find_widget(Shell& shell, const std::string& label) {
    auto it = shell.windows.find(label);
    return it == shell.windows.end() ? nullptr : it->second.view;
}

}  // namespace

void fill_window_ops(Shell& shell) {
    AppHandle& h = shell.handle;
    h.emit_raw = [&shell](const std::string& event, std::string payload) {
        auto deliver = [&shell, name = QString::fromStdString(event),
                        json = QString::fromStdString(payload)] { deliver_event(shell, name, json); };
        if (on_main_thread())
            deliver();
        else
            QMetaObject::invokeMethod(qApp, std::move(deliver), Qt::QueuedConnection);
    };
    h.run_on_main = [](std::function<void()> fn) {
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    };
    h.window_exists = [&shell](const std::string& label) { return find_widget(shell, label) != nullptr; };
    h.show_window = [&shell](const std::string& label) {
        if (auto* w = find_widget(shell, label)) w->show();
    };
    h.hide_window = [&shell](const std::string& label) {
        if (auto* w = find_widget(shell, label)) w->hide();
    };
    h.focus_window = [&shell](const std::string& label) {
        if (auto* w = find_widget(shell, label)) {
            w->raise();
            w->activateWindow();
        }
    };
    h.exit = [](int code) { QCoreApplication::exit(code); };
}

namespace {

// Settings for this process that travel in environment variables; they are put back once read,
// so that programs we start (the browser, helpers, a restarted instance) do not inherit them.
struct LaunchVariable {
    const char* name;
    std::optional<QByteArray> before;
};
std::vector<LaunchVariable>& launch_variables() {
    static std::vector<LaunchVariable> variables;
    return variables;
}

void set_for_launch(const char* name, const QByteArray& value) {
    std::optional<QByteArray> before;
    if (qEnvironmentVariableIsSet(name)) before = qgetenv(name);
    launch_variables().push_back({name, before});
    qputenv(name, value);
}

// Called once the application object and the web engine exist (both have read their variables).
void restore_launch_variables() {
    for (const auto& v : launch_variables()) {
        if (v.before)
            qputenv(v.name, *v.before);
        else
            qunsetenv(v.name);
    }
    launch_variables().clear();
}

}  // namespace

void prepare_process() {
    init_shell_resources();
    // Both pages share one renderer process (they are one site), and without a GPU no OpenGL
    // stack is loaded at all: the scene graph and the page compositor draw in software.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --process-per-site";
    // The main page drives every dictation while its window is hidden, which is most of the time.
    // Chromium slows the timers of hidden pages to one wake-up a second, and after five minutes
    // to one a minute; the wait messages, timed status clears and delayed sign-out need theirs on
    // time, and the renderer must keep its normal priority.
    flags += " --disable-background-timer-throttling --disable-renderer-backgrounding";
    if (platform::draw_web_views_in_software()) {
        flags += " --disable-gpu";
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) set_for_launch("QT_XCB_GL_INTEGRATION", "none");
    } else {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    set_for_launch("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    const std::string toolkit = platform::session::preferred_toolkit_platform();
    if (!toolkit.empty() && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) set_for_launch("QT_QPA_PLATFORM", toolkit.c_str());
    register_asset_scheme();
}

Window& create_window(Shell& shell, const WindowConfig& config) {
    auto* view = new QWebEngineView();
    auto* page = new WebPage(profile_of(shell), view);
    restore_launch_variables();  // the engine has started and read its flags
    view->setPage(page);
    view->setWindowTitle(QString::fromStdString(config.title));
    view->resize(config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) view->setMinimumSize(config.min_width, config.min_height);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    static CloseMeansHide* close_rule = new CloseMeansHide(qApp);
    view->installEventFilter(close_rule);
    if (config.centered) place_in_work_area(view, config);

    auto* endpoint = new Endpoint(
        shell.commands, {shell.handle, shell.state, config.label, &shell.bytes, &shell.config.permissions}, view);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("velmora"), endpoint);
    page->setWebChannel(channel);
    page->load(QUrl(QStringLiteral("%1://%2/%3")
                        .arg(kAssetScheme, kAssetHost, QString::fromStdString(config.page))));
    if (config.visible) view->show();

    Window& w = shell.windows[config.label];
    w.view = view;
    w.endpoint = endpoint;
    return w;
}

void deliver_event(Shell& shell, const QString& name, const QString& payload_json, const std::string& target) {
    for (auto& [label, window] : shell.windows) {
        if (!target.empty() && label != target) continue;
        if (window.endpoint) emit window.endpoint->event(name, payload_json);
    }
}

}  // namespace velmora_desktop::shell
