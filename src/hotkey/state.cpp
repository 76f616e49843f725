/*
 * Holds the storage behind the tap's shared cells and its replaceable clock.
 */
#include "hotkey/state.h"

namespace velmora_desktop::hotkey {
namespace {

std::atomic<Clock> clock_fn{&std::chrono::steady_clock::now};

}  // namespace

AppCell& app_cell() {
    static AppCell* cell = new AppCell;
    return *cell;
}

ShortcutCell& shortcut_cell() {
    static ShortcutCell* cell = new ShortcutCell;
    return *cell;
}

// The first call fixes the starting point, so times are comparable with each other but not with
// the wall clock. A replaced clock that lies before the start gives 0 instead of a huge unsigned
// value.
std::uint64_t elapsed_ms() {
    static const auto app_start = clock_fn.load()();
    auto since = clock_fn.load()() - app_start;
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void set_clock(Clock clock) { clock_fn.store(clock); }

}  // namespace velmora_desktop::hotkey
