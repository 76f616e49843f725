// The tap's decisions, one event at a time on the tap thread. It never modifies an event: it
// lets it pass or swallows it.
#include <string>

#include "base/log.h"
#include "hotkey/combination.h"
#include "hotkey/hotkey.h"
#include "hotkey/state.h"

namespace velmora_desktop::hotkey {
namespace {

using namespace platform;

void emit(const AppHandle& app, const char* event) { emit_event(app, event, nullptr); }

// The shortcut is parsed anew for each key event, so no parsed copy can go stale when set_shortcut
// changes it. An event that does not fit passes on to the other programs.
KeyVerdict handle_combination(const KeyEvent& event, const std::string& shortcut, const AppHandle& app) {
    if (event.type != kCGEventKeyDown && event.type != kCGEventKeyUp) return KeyVerdict::Pass;
    auto combination = parse_combination(shortcut);
    if (!combination || combination->keycode != event.keycode) return KeyVerdict::Pass;
    if (!modifiers_match(*combination, event.flags)) return KeyVerdict::Pass;
    if (event.type == kCGEventKeyDown) {
        // exchange sets the flag and returns its old value in one step, so a held key emits
        // "hotkey:pressed" at its first key-down and not at the repeats.
        if (key_held.exchange(true)) return KeyVerdict::Pass;  // the key repeating
        emit(app, "hotkey:pressed");
        return KeyVerdict::Swallow;
    }
    // A key-up without a recorded press, for example after set_shortcut cleared the flag, passes
    // and emits nothing.
    if (!key_held.exchange(false)) return KeyVerdict::Pass;
    emit(app, "hotkey:released");
    return KeyVerdict::Swallow;
}

}  // namespace

KeyVerdict handle_fn_key(const KeyEvent& event, const AppHandle& app) {
    if (event.type != kCGEventFlagsChanged || event.keycode != kVK_Function) return KeyVerdict::Pass;
    const std::uint64_t now = elapsed_ms();
    const bool held = fn_held.load();
    // Press and release of Fn arrive as the same event type; the flag bit tells them apart, set
    // for a press and clear for a release.
    if (event.flags & kCGEventFlagMaskSecondaryFn) {
        // Reached after a short tap left the hotkey held. The press time is not renewed: pressed
        // at 1000, released at 1100 (100 ms, still held), pressed again at 1500 and released at
        // 1600 counts as 600 ms and ends the hold.
        if (held) return KeyVerdict::Pass;
        fn_held.exchange(true);
        fn_press_ms.exchange(now);
        emit(app, "hotkey:pressed");
        return KeyVerdict::Swallow;
    }
    if (!held) return KeyVerdict::Pass;
    const std::uint64_t pressed = fn_press_ms.load();
    // A release this soon after the press is a tap, not a hold: the hotkey stays held.
    if ((now > pressed ? now - pressed : 0) < 150) return KeyVerdict::Swallow;
    fn_held.exchange(false);
    emit(app, "hotkey:released");
    return KeyVerdict::Swallow;
}

KeyVerdict tap_callback(const KeyEvent* event) {
    if (event == nullptr) return KeyVerdict::Swallow;  // nothing to hand on
    if (event->type == kCGEventTapDisabledByTimeout) {
        log::hotkey().warn("CGEventTap was disabled by macOS");
        return KeyVerdict::Pass;
    }
    AppCell& app = app_cell();
    // Held until the callback returns, so the handle cannot be replaced while an event is being
    // emitted through it.
    std::lock_guard app_lock(app.mutex);
    if (!app.handle) return KeyVerdict::Pass;

    if (capture_mode.load()) {
        // Capture comes before the shortcut, so the configured hotkey does not fire meanwhile.
        // Other keys pass; both Fn events are swallowed, but just the press is reported.
        if (event->type != kCGEventFlagsChanged || event->keycode != kVK_Function) return KeyVerdict::Pass;
        if (event->flags & kCGEventFlagMaskSecondaryFn) emit(*app.handle, "shortcut-capture:fn");
        return KeyVerdict::Swallow;
    }

    // Copied so that the shortcut's lock is released before the event is handled, and set_shortcut
    // need not wait for the emit.
    std::string shortcut;
    {
        ShortcutCell& cell = shortcut_cell();
        std::lock_guard shortcut_lock(cell.mutex);
        shortcut = cell.value;
    }
    if (shortcut.empty()) return KeyVerdict::Pass;
    if (shortcut == "fn") return handle_fn_key(*event, *app.handle);
    return handle_combination(*event, shortcut, *app.handle);
}

}  // namespace velmora_desktop::hotkey
