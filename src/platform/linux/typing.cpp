// XTest typing. Each text: read the core keymap, plan the strokes, clear held modifiers, then per
// batch remap the spare key codes in one request, type, and put the old mapping back.
#include "platform/typing.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/linux/session_choice.h"
#include "platform/linux/typing_plan.h"
#include "platform/linux/wayland/typing_paste.h"
#include "platform/linux/wayland/typing_wayland.h"

namespace velmora_desktop::platform::typing {

struct Keyboard {
    Display* display = nullptr;  // X11; null when typing through the Wayland virtual keyboard
};

void KeyboardDeleter::operator()(Keyboard* keyboard) const {
    if (keyboard->display != nullptr) XCloseDisplay(keyboard->display);
    delete keyboard;
}

namespace {

using namespace std::chrono_literals;

// How long a modifier the user still holds is waited out before it is released for them.
constexpr auto kModifierWait = 150ms;
// Clients read the new keymap only when they get round to handling the mapping change, which
// can be well after our key events were sent (a busy application). Changing a spare key code
// again too soon makes them read the key as the later character. So remapped key codes linger:
// later texts type those characters with no remap at all, and the spares are cleared only after
// typing has been idle for kLinger, or after kRemapSettle when a text needs them for others.
constexpr auto kRemapSettle = 100ms;
constexpr auto kLinger = 2s;

// Our remapped spare key codes, process-wide. The mutex also serialises typing calls, so two
// texts never remap the same key codes at once.
struct Lingering {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, x11::Sym>> remapped;
    std::chrono::steady_clock::time_point last_use;
    bool restorer_running = false;
};

Lingering& lingering() {
    static Lingering* state = new Lingering;  // never destroyed: a detached thread may use it
    return *state;
}

std::vector<bool> modifier_keycodes(Display* d, int min_keycode, int max_keycode) {
    std::vector<bool> busy(max_keycode - min_keycode + 1, false);
    XModifierKeymap* map = XGetModifierMapping(d);
    if (map == nullptr) return busy;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const int kc = map->modifiermap[i];
        if (kc >= min_keycode && kc <= max_keycode) busy[kc - min_keycode] = true;
    }
    XFreeModifiermap(map);
    return busy;
}

x11::Keymap read_keymap(Display* d) {
    x11::Keymap keymap;
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(d, &min_kc, &max_kc);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    keymap.min_keycode = min_kc;
    keymap.per_keycode = syms != nullptr ? per : 0;
    if (syms != nullptr) {
        keymap.syms.assign(syms, syms + (max_kc - min_kc + 1) * per);
        XFree(syms);
    }
    keymap.busy = modifier_keycodes(d, min_kc, max_kc);
    return keymap;
}

std::vector<unsigned> held_modifiers(Display* d, const x11::Keymap& keymap) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::vector<unsigned> held;
    for (std::size_t k = 0; k < keymap.busy.size(); ++k) {
        const unsigned kc = keymap.min_keycode + k;
        if (keymap.busy[k] && kc < 256 && (keys[kc / 8] & (1 << (kc % 8)))) held.push_back(kc);
    }
    return held;
}

// Held modifiers (Shift from the shortcut just released, say) would change the typed text: give
// the user a moment to let go, then release what is still down. Latched modifiers are cleared;
// a locked Caps Lock is unlocked and its lock mask returned for restoring afterwards.
unsigned clear_modifiers(Display* d, const x11::Keymap& keymap) {
    const auto deadline = std::chrono::steady_clock::now() + kModifierWait;
    std::vector<unsigned> held = held_modifiers(d, keymap);
    while (!held.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        held = held_modifiers(d, keymap);
    }
    for (unsigned kc : held) XTestFakeKeyEvent(d, kc, False, CurrentTime);

    unsigned relock = 0;
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
        if (state.latched_mods != 0) XkbLatchModifiers(d, XkbUseCoreKbd, state.latched_mods, 0);
        if (state.locked_mods & LockMask) {
            XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
            relock = LockMask;
        }
    }
    XSync(d, False);
    return relock;
}

// One request for all entries (keysym 0 clears a key code); key codes in between keep their rows.
void change_mapping(Display* d, const x11::Keymap& keymap, const std::vector<std::pair<unsigned, x11::Sym>>& entries) {
    if (entries.empty()) return;
    unsigned lo = entries.front().first, hi = lo;
    for (const auto& [kc, sym] : entries) lo = std::min(lo, kc), hi = std::max(hi, kc);
    const int per = keymap.per_keycode;
    std::vector<KeySym> slice(keymap.syms.begin() + (lo - keymap.min_keycode) * per,
                              keymap.syms.begin() + (hi - keymap.min_keycode + 1) * per);
    for (const auto& [kc, sym] : entries) {
        KeySym* row = &slice[(kc - lo) * per];
        for (int level = 0; level < per; ++level) row[level] = level < 2 ? sym : NoSymbol;
    }
    XChangeKeyboardMapping(d, static_cast<int>(lo), per, slice.data(), static_cast<int>(hi - lo + 1));
    XSync(d, False);
}

// Clears the key codes we remapped that still hold our keysym. Caller holds the mutex.
void clear_lingering(Display* d, Lingering& state) {
    const x11::Keymap keymap = read_keymap(d);
    std::vector<std::pair<unsigned, x11::Sym>> clear;
    for (const auto& [kc, sym] : state.remapped) {
        const std::size_t row = (kc - keymap.min_keycode) * keymap.per_keycode;
        if (keymap.per_keycode > 0 && row < keymap.syms.size() && keymap.syms[row] == sym) clear.emplace_back(kc, 0);
    }
    change_mapping(d, keymap, clear);
    state.remapped.clear();
}

void note_remapped(Lingering& state, const std::vector<std::pair<unsigned, x11::Sym>>& remap) {
    for (const auto& entry : remap) {
        auto it = std::find_if(state.remapped.begin(), state.remapped.end(),
                               [&](const auto& e) { return e.first == entry.first; });
        if (it != state.remapped.end()) *it = entry;
        else state.remapped.push_back(entry);
    }
}

// Clears the lingering key codes once typing has been idle for kLinger; runs while any linger.
void start_restorer(Lingering& state) {
    if (state.restorer_running) return;
    state.restorer_running = true;
    std::thread([&state] {
        std::unique_lock lock(state.mutex);
        while (!state.remapped.empty()) {
            const auto due = state.last_use + kLinger;
            if (std::chrono::steady_clock::now() < due) {
                state.changed.wait_until(lock, due);
                continue;
            }
            if (Display* d = XOpenDisplay(nullptr)) {
                clear_lingering(d, state);
                XCloseDisplay(d);
            } else {
                state.remapped.clear();  // the display is gone, and our mapping with it
            }
        }
        state.restorer_running = false;
    }).detach();
}

}  // namespace

Opened open_keyboard() {
    if (session::current_backend().typing == session::Typing::VirtualKeyboard) {
        if (auto error = wayland::open()) return {nullptr, *error};
        return {KeyboardPtr(new Keyboard{}), {}};
    }
    if (session::current_backend().typing == session::Typing::PortalPaste) {
        if (auto error = paste::open()) return {nullptr, *error};
        return {KeyboardPtr(new Keyboard{}), {}};
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') return {nullptr, "No X display to type into (DISPLAY is not set)"};
        return {nullptr, fmt::format("Cannot open the X display \"{}\" to type into", name)};
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(d);
        return {nullptr, "The X display lacks the XTEST extension needed to type text"};
    }
    // XTest's default stands: while another client holds a server grab (a screen locker, a
    // window manager moving a window), our key events wait until it lets go instead of reaching
    // whatever is behind it.
    return {KeyboardPtr(new Keyboard{d}), {}};
}

std::optional<std::string> enter_text(Keyboard& keyboard, std::string_view utf8) {
    if (keyboard.display == nullptr)
        return session::current_backend().typing == session::Typing::PortalPaste ? paste::enter_text(utf8)
                                                                                 : wayland::enter_text(utf8);
    Display* d = keyboard.display;
    const std::vector<x11::Sym> keysyms = x11::keysyms_for_text(utf8);
    if (keysyms.empty()) return std::nullopt;

    Lingering& state = lingering();
    std::unique_lock lock(state.mutex);
    x11::Keymap keymap = read_keymap(d);
    if (keymap.per_keycode < 2) return "Cannot read the keyboard mapping of the X display";
    x11::Plan plan = x11::plan_typing(keymap, keysyms);
    if ((plan.batches.size() > 1 || !plan.error.empty()) && !state.remapped.empty()) {
        // Earlier texts hold spares this one needs: give them back first.
        std::this_thread::sleep_for(kRemapSettle);
        clear_lingering(d, state);
        keymap = read_keymap(d);
        plan = x11::plan_typing(keymap, keysyms);
    }
    if (!plan.error.empty()) return plan.error;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);

    const unsigned relock = clear_modifiers(d, keymap);
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < plan.batches.size() && !failure; ++i) {
        const x11::Batch& batch = plan.batches[i];
        if (!batch.remap.empty()) {
            if (i > 0) std::this_thread::sleep_for(kRemapSettle);  // the previous batch's keys first
            change_mapping(d, keymap, batch.remap);
            note_remapped(state, batch.remap);
        }
        for (const x11::Stroke& s : batch.strokes) {
            if (s.shift && shift == 0) {
                failure = "The keyboard mapping has no Shift key";
                break;
            }
            bool ok = true;
            if (s.shift) ok &= XTestFakeKeyEvent(d, shift, True, CurrentTime) != 0;
            ok &= XTestFakeKeyEvent(d, s.keycode, True, CurrentTime) != 0;
            ok &= XTestFakeKeyEvent(d, s.keycode, False, CurrentTime) != 0;
            if (s.shift) ok &= XTestFakeKeyEvent(d, shift, False, CurrentTime) != 0;
            if (!ok) {
                failure = "The X server refused a synthetic key event";
                break;
            }
        }
        XSync(d, False);
    }
    if (relock != 0) {
        XkbLockModifiers(d, XkbUseCoreKbd, relock, relock);
        XSync(d, False);
    }
    if (!state.remapped.empty()) {
        state.last_use = std::chrono::steady_clock::now();
        state.changed.notify_all();
        start_restorer(state);
    }
    return failure;
}

}  // namespace velmora_desktop::platform::typing
