// Typing figures on a real X display (run inside the rig): an Xlib window holds the focus and
// counts the key presses it receives.
//   BM_TokenLatency: a "token" event handed to the event dispatcher -> all its characters have
//     reached the focused window (includes the 5 ms pause of type_token).
//   BM_TypeText: a 1,000-character text -> all characters received; items/s = characters/s.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <future>
#include <memory>
#include <string>

#include "transcribe/stream.h"
#include "typing/typing.h"

namespace velmora_desktop {
namespace {

using Clock = std::chrono::steady_clock;

struct FocusedWindow {
    Display* d = nullptr;
    Window w = 0;
    KeyCode shift_l = 0, shift_r = 0;
    bool focused = false;

    FocusedWindow() {
        d = XOpenDisplay(nullptr);
        if (d == nullptr) return;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xffffff);
        XSelectInput(d, w, KeyPressMask | StructureNotifyMask | FocusChangeMask);
        XMapRaised(d, w);
        XEvent e;
        do XNextEvent(d, &e);
        while (e.type != MapNotify);
        // The window manager may still be busy with the new window: ask until the focus is ours.
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        Window focus = 0;
        int revert = 0;
        do {
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            XSync(d, False);
            XGetInputFocus(d, &focus, &revert);
            if (focus != w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (focus != w && Clock::now() < deadline);
        // Probe: openbox may still move the focus right after the window appears.
        for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            XSync(d, False);
            auto probe = std::async(std::launch::async, [] { return typing::type_text("x"); });
            focused = await_keys(1, std::chrono::milliseconds(500));
            probe.get();
        }
        shift_l = XKeysymToKeycode(d, XK_Shift_L);
        shift_r = XKeysymToKeycode(d, XK_Shift_R);
    }
    ~FocusedWindow() {
        if (d != nullptr) XCloseDisplay(d);
    }

    // Waits until `count` character key presses (Shift not counted) have arrived; false after `limit`.
    bool await_keys(std::size_t count, Clock::duration limit = std::chrono::seconds(5)) {
        const auto deadline = Clock::now() + limit;
        XEvent e;
        while (count > 0) {
            if (XPending(d) == 0) {
                if (Clock::now() > deadline) return false;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            XNextEvent(d, &e);
            if (e.type == KeyPress && e.xkey.keycode != shift_l && e.xkey.keycode != shift_r) --count;
        }
        return true;
    }
};

// Latencies of every iteration; the median goes into the report as a counter.
struct Latencies {
    std::vector<double> ms;
    void add(Clock::duration d) { ms.push_back(std::chrono::duration<double, std::milli>(d).count()); }
    void report(benchmark::State& state) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    }
};

std::size_t char_count(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

void BM_TokenLatency(benchmark::State& state) {
    FocusedWindow window;
    if (window.d == nullptr) return state.SkipWithError("no X display (run inside the rig)");
    if (!window.focused) return state.SkipWithError("the benchmark window did not get the focus");
    const std::string token = " word";
    auto [tx, rx] = transcribe::make_channel<transcribe::StreamEvent>(transcribe::kChannelCapacity);
    AppHandle app;
    app.emit_raw = [](const std::string&, std::string) {};
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    std::thread dispatcher([&app, rx = std::move(rx), generation]() mutable {
        transcribe::run_dispatcher(app, std::move(rx), generation, 1, true, typing::type_token);
    });
    Latencies latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        transcribe::StreamEvent event;
        event.type = "token";
        event.token = token;
        tx.send(std::move(event));
        if (!window.await_keys(char_count(token))) {
            state.SkipWithError("keys did not arrive");
            break;
        }
        latencies.add(Clock::now() - start);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    latencies.report(state);
    tx.close();
    dispatcher.join();
}
BENCHMARK(BM_TokenLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Tokens whose characters the layout lacks: remapped spare key codes. Measured to the arrival of
// the characters; type_token returns later (the mapping is restored after a settle time).
void BM_TokenLatencyRemapped(benchmark::State& state) {
    FocusedWindow window;
    if (window.d == nullptr) return state.SkipWithError("no X display (run inside the rig)");
    if (!window.focused) return state.SkipWithError("the benchmark window did not get the focus");
    const std::string token = " caf\xC3\xA9 \xE2\x82\xAC";
    Latencies latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto typing = std::async(std::launch::async, [&] { return typing::type_token(token); });
        if (!window.await_keys(char_count(token))) return state.SkipWithError("keys did not arrive");
        latencies.add(Clock::now() - start);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (typing.get()) return state.SkipWithError("typing failed");
    }
    latencies.report(state);
}
BENCHMARK(BM_TokenLatencyRemapped)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

std::string text_of(std::size_t length, bool with_remapped) {
    const std::string ascii = "The quick brown Fox jumps over 13 lazy dogs, again & again! ";
    const std::string other = "\xC3\xA9\xE2\x82\xAC\xC3\x9F";  // é € ß
    std::string text;
    std::size_t n = 0;
    for (std::size_t i = 0; n < length; ++i) {
        if (with_remapped && i % 20 == 19) {
            const std::size_t at = (i / 20) % 3;
            const std::size_t len = at == 1 ? 3 : 2;
            text += other.substr(at == 0 ? 0 : at == 1 ? 2 : 5, len);
        } else {
            text += ascii[i % ascii.size()];
        }
        ++n;
    }
    return text;
}

void BM_TypeText(benchmark::State& state) {
    FocusedWindow window;
    if (window.d == nullptr) return state.SkipWithError("no X display (run inside the rig)");
    if (!window.focused) return state.SkipWithError("the benchmark window did not get the focus");
    const std::string text = text_of(1000, state.range(0) != 0);
    const std::size_t chars = char_count(text);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto typing = std::async(std::launch::async, [&] { return typing::type_text(text); });
        if (!window.await_keys(chars)) return state.SkipWithError("keys did not arrive");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (typing.get()) return state.SkipWithError("typing failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars));
}
BENCHMARK(BM_TypeText)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora_desktop

BENCHMARK_MAIN();
