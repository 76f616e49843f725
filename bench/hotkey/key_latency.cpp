// Key down (XTest) -> event delivered to a page of the real Qt shell: the median latency for the
// key tap ("hotkey:pressed", set with start_hotkey) and for the global-shortcut service
// ("global-shortcut:pressed", registered by the page). Run inside the rig:
//   tests/rig/with-rig.sh --no-pulse --no-keyring -- build/<dir>/bench/hotkey/velmora_key_latency [presses]
// The page stamps each event with its wall clock (performance.timeOrigin + performance.now());
// the sender stamps the XTest key-down with the same clock just before flushing it.
#include <QApplication>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.h"
#include "base/command_dispatcher.h"
#include "base/log.h"
#include "shell/page_driver.h"
#include "shell/shell.h"
#include "shell/start.h"

// Xlib last: its macros clash with the Qt headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace velmora_desktop;

namespace {

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Keys {
    Display* display = XOpenDisplay(nullptr);
    void set(KeySym sym, bool down) { XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime); }
};

// Presses Control+Shift+<key> `presses` times; returns the latency of each key-down to the page.
std::vector<double> measure(QWebEngineView* view, Keys& keys, KeySym key, const char* event, int presses) {
    using testing::await_js;
    await_js(view->page(), std::string("(async () => { window.stamps = []; await velmora.listen('") + event +
                               "', () => window.stamps.push(performance.timeOrigin + performance.now())); })()");
    std::vector<double> latencies;
    for (int i = 0; i < presses; ++i) {
        keys.set(XK_Control_L, true);
        keys.set(XK_Shift_L, true);
        XSync(keys.display, False);
        const double sent = wall_ms();
        keys.set(key, true);
        XFlush(keys.display);
        auto stamp = await_js(view->page(), "(async () => { while (window.stamps.length <= " + std::to_string(i) +
                                                ") await new Promise(r => setTimeout(r, 0)); return window.stamps[" +
                                                std::to_string(i) + "]; })()");
        keys.set(key, false);
        keys.set(XK_Shift_L, false);
        keys.set(XK_Control_L, false);
        XSync(keys.display, False);
        if (!stamp || !(*stamp)["ok"].is_number()) {
            std::fprintf(stderr, "%s: no event for press %d\n", event, i);
            break;
        }
        latencies.push_back((*stamp)["ok"].get<double>() - sent);
    }
    return latencies;
}

void report(const char* what, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    std::printf("%-48s n=%zu median=%.2f ms p90=%.2f ms min=%.2f ms max=%.2f ms\n", what, v.size(), v[v.size() / 2],
                v[v.size() * 9 / 10], v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 100;
    log::init();
    spdlog::set_level(spdlog::level::warn);  // one info line per press would be timed too
    shell::prepare_process();
    QApplication app(argc, argv);
    AppState state("http://127.0.0.1:9/api/v1");
    shell::Shell shell(shell::packed_config(), state, {});
    shell.commands = make_catalogue(shell::service_commands(shell));
    shell::init(shell);
    QWebEngineView* view = shell::create_window(shell, {"main", "overlay.html", "Velmora", 200, 100, true, false}).view;
    if (!testing::wait_loaded(view)) return 1;
    Keys keys;
    if (!keys.display) return 1;

    commands::start_hotkey(shell.handle, "CommandOrControl+Shift+K");
    report("key tap: XTest key-down -> hotkey:pressed", measure(view, keys, XK_k, "hotkey:pressed", presses));
    commands::stop_hotkey();

    testing::await_js(view->page(), "velmora.invoke('plugin:global-shortcut|register', {shortcut: 'Control+Shift+J'})");
    report("global shortcut: XTest key-down -> global-shortcut:pressed",
           measure(view, keys, XK_j, "global-shortcut:pressed", presses));
    return 0;
}
