// Bridge round trips in the real Qt shell, timed inside the page (needs a display; run it with
// tests/rig/with-rig.sh --no-pulse --no-keyring -- build/dev/bench/shell/velmora_bridge_bench).
//   - a small command page -> back end -> page, median of 500;
//   - a 1 MiB byte array returned to the page and passed back as an argument, median of 15: once
//     passed back unread (as a recording is) and once read at the page in between.
#include <QApplication>
#include <QWebEngineView>

#include <cstdio>

#include "app/app_state.h"
#include "shell/page_driver.h"
#include "shell/shell.h"
#include "shell/start.h"
#include "shell/test_catalogue.h"

using namespace velmora_desktop;

// All timing happens in one page script; this side only sets up the shell and prints. Exits with 1
// if the page does not load or the script gives no "ok" value.
int main(int argc, char** argv) {
    shell::prepare_process();
    QApplication qt(argc, argv);
    AppState state("http://127.0.0.1:9/api/v1");
    shell::Shell app(shell::packed_config(), state, {});
    // The catalogue takes in the shell's own service commands, so the shell must exist first. It
    // is set before init and before the window, so it is in place when the page first invokes
    // something.
    app.commands = testing::bridge_test_catalogue(shell::service_commands(app));
    shell::init(app);
    auto* view = shell::create_window(app, {"main", "index.html", "Velmora", 520, 750, true, false}).view;
    if (!testing::wait_loaded(view)) return 1;

    // The first 50 calls are a warm-up and are not recorded. Each call is awaited before the next,
    // so no two overlap. median sorts its array in place, and small_p90_ms relies on that:
    // small_ms is evaluated first, so index 450 of 500 is read from sorted values. In the second
    // loop, touching the last byte (index 1048575) is timed by itself and also falls inside the
    // round trip. Both loops assign checksum, so the value returned is from the last call of the
    // second.
    auto result = testing::await_js(view->page(), R"((async () => {
        const median = xs => { xs.sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; };
        for (let i = 0; i < 50; i++) await velmora.invoke('noop');
        const small = [];
        for (let i = 0; i < 500; i++) {
            const t = performance.now();
            await velmora.invoke('noop');
            small.push(performance.now() - t);
        }
        const big = [], out = [], back = [], readBig = [], read = [];
        let checksum = 0;
        for (let i = 0; i < 15; i++) {
            const t = performance.now();
            const bytes = await velmora.invoke('make_bytes', {size: 1048576});
            const t1 = performance.now();
            checksum = await velmora.invoke('sum_bytes', {data: bytes});
            const t2 = performance.now();
            big.push(t2 - t);
            out.push(t1 - t);
            back.push(t2 - t1);
        }
        for (let i = 0; i < 15; i++) {
            const t = performance.now();
            const bytes = await velmora.invoke('make_bytes', {size: 1048576});
            const t1 = performance.now();
            if (bytes[1048575] !== 255) throw new Error('wrong bytes');
            read.push(performance.now() - t1);
            checksum = await velmora.invoke('sum_bytes', {data: bytes});
            readBig.push(performance.now() - t);
        }
        return {small_ms: median(small), small_p90_ms: small[Math.floor(small.length * 0.9)],
                mib_round_trip_ms: median(big), out_ms: median(out), back_ms: median(back),
                mib_read_round_trip_ms: median(readBig), read_ms: median(read), checksum};
    })())", 120000);
    // An empty result means the 120 s limit passed; a result without "ok" is printed whole.
    if (!result || !result->contains("ok")) {
        std::fprintf(stderr, "benchmark failed: %s\n", result ? result->dump().c_str() : "timeout");
        return 1;
    }
    const Json& r = (*result)["ok"];
    std::printf("small command round trip: median %.3f ms (p90 %.3f ms, n=500)\n",
                r["small_ms"].get<double>(), r["small_p90_ms"].get<double>());
    // The three medians are taken separately, so out and back need not add up exactly to the round
    // trip, though they do within each pass.
    std::printf("1 MiB bytes out and back unread: median %.1f ms (out %.1f, back %.1f; n=15, checksum %lld)\n",
                r["mib_round_trip_ms"].get<double>(), r["out_ms"].get<double>(), r["back_ms"].get<double>(),
                r["checksum"].get<long long>());
    std::printf("1 MiB bytes out, read at the page, back: median %.1f ms (the read %.1f; n=15)\n",
                r["mib_read_round_trip_ms"].get<double>(), r["read_ms"].get<double>());
    return 0;
}
