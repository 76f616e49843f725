// The tap's cost per key event: it runs for every key of the system, so it must stay far below the
// time the system allows a tap callback.
//   build/<dir>/bench/hotkey/velmora_tap_bench
#include <benchmark/benchmark.h>

#include "hotkey/hotkey.h"
#include "hotkey/state.h"

using namespace velmora_desktop;
using namespace velmora_desktop::platform;

namespace {

void with_shortcut(const char* shortcut) {
    static AppHandle app = [] {
        AppHandle h;
        h.emit_raw = [](const std::string&, std::string) {};
        return h;
    }();
    {
        std::lock_guard lock(hotkey::app_cell().mutex);
        hotkey::app_cell().handle = app;
    }
    hotkey::set_shortcut(shortcut);
}

// Typing while a combination is set: most events are keys that do not match.
void BM_OtherKeyWithCombination(benchmark::State& state) {
    with_shortcut("CommandOrControl+Shift+Space");
    KeyEvent event{kCGEventKeyDown, 40, kCGEventFlagMaskShift};
    for (auto _ : state) benchmark::DoNotOptimize(hotkey::tap_callback(&event));
}
BENCHMARK(BM_OtherKeyWithCombination);

// The combination itself: a press and a release, each emitting an event.
void BM_MatchingPressAndRelease(benchmark::State& state) {
    with_shortcut("CommandOrControl+Shift+Space");
    KeyEvent down{kCGEventKeyDown, 49, kCGEventFlagMaskControl | kCGEventFlagMaskShift};
    KeyEvent up{kCGEventKeyUp, 49, kCGEventFlagMaskControl | kCGEventFlagMaskShift};
    for (auto _ : state) {
        benchmark::DoNotOptimize(hotkey::tap_callback(&down));
        benchmark::DoNotOptimize(hotkey::tap_callback(&up));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MatchingPressAndRelease);

// The Fn shortcut while typing other keys.
void BM_OtherKeyWithFn(benchmark::State& state) {
    with_shortcut("fn");
    KeyEvent event{kCGEventKeyDown, 0, 0};
    for (auto _ : state) benchmark::DoNotOptimize(hotkey::tap_callback(&event));
}
BENCHMARK(BM_OtherKeyWithFn);

void BM_NoShortcut(benchmark::State& state) {
    with_shortcut("");
    KeyEvent event{kCGEventKeyDown, 0, 0};
    for (auto _ : state) benchmark::DoNotOptimize(hotkey::tap_callback(&event));
}
BENCHMARK(BM_NoShortcut);

}  // namespace

BENCHMARK_MAIN();
