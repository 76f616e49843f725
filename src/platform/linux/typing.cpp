// XTest typing. Each text: read the core keymap, plan the strokes, clear held modifiers, then per
// batch remap the spare key codes in one request, type, and put the old mapping back.
#include "platform/typing.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/linux/typing_plan.h"

namespace velmora_desktop::platform::typing {

struct Keyboard {
    Display* display = nullptr;
};

void KeyboardDeleter::operator()(Keyboard* keyboard) const {
    if (keyboard->display != nullptr) XCloseDisplay(keyboard->display);
    delete keyboard;
}

namespace {

using namespace std::chrono_literals;

// How long a modifier the user still holds is waited out before it is released for them.
constexpr auto kModifierWait = 150ms;
// Clients re-read the keymap when they handle the mapping change; the old mapping comes back
// only after they have had time to do so for the keys just typed.
constexpr auto kRemapSettle = 40ms;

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

void change_mapping(Display* d, const x11::Keymap& keymap, const std::vector<std::pair<unsigned, x11::Sym>>& remap,
                    bool restore) {
    unsigned lo = remap.front().first, hi = lo;
    for (const auto& [kc, sym] : remap) lo = std::min(lo, kc), hi = std::max(hi, kc);
    const int per = keymap.per_keycode;
    std::vector<KeySym> slice(keymap.syms.begin() + (lo - keymap.min_keycode) * per,
                              keymap.syms.begin() + (hi - keymap.min_keycode + 1) * per);
    if (!restore) {
        for (const auto& [kc, sym] : remap) {
            KeySym* row = &slice[(kc - lo) * per];
            for (int level = 0; level < per; ++level) row[level] = level < 2 ? sym : NoSymbol;
        }
    }
    XChangeKeyboardMapping(d, static_cast<int>(lo), per, slice.data(), static_cast<int>(hi - lo + 1));
    XSync(d, False);
}

}  // namespace

Opened open_keyboard() {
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
    XTestGrabControl(d, True);  // type even while another client grabs the server
    return {KeyboardPtr(new Keyboard{d}), {}};
}

std::optional<std::string> enter_text(Keyboard& keyboard, std::string_view utf8) {
    Display* d = keyboard.display;
    const std::vector<x11::Sym> keysyms = x11::keysyms_for_text(utf8);
    if (keysyms.empty()) return std::nullopt;

    const x11::Keymap keymap = read_keymap(d);
    if (keymap.per_keycode < 2) return "Cannot read the keyboard mapping of the X display";
    const x11::Plan plan = x11::plan_typing(keymap, keysyms);
    if (!plan.error.empty()) return plan.error;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);

    const unsigned relock = clear_modifiers(d, keymap);
    std::optional<std::string> failure;
    for (const x11::Batch& batch : plan.batches) {
        if (!batch.remap.empty()) change_mapping(d, keymap, batch.remap, false);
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
        if (!batch.remap.empty()) {
            std::this_thread::sleep_for(kRemapSettle);
            change_mapping(d, keymap, batch.remap, true);
        }
        if (failure) break;
    }
    if (relock != 0) {
        XkbLockModifiers(d, XkbUseCoreKbd, relock, relock);
        XSync(d, False);
    }
    return failure;
}

}  // namespace velmora_desktop::platform::typing
