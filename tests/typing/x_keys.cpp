/*
 * Fakes and observes the user's keyboard over plain Xlib. Each helper opens its own display
 * connection. The free functions close theirs before returning, while ServerGrab and KeyWatch keep
 * theirs until destruction. Both leave display_ null when no display opens, so callers check
 * held() or watching() before relying on the object.
 */
#include "x_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>

namespace velmora_desktop::testing {

ServerGrab::ServerGrab() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XGrabServer(d);
    // Waits until the server has handled the grab, so held() is true only once it is in force.
    XSync(d, False);
    display_ = d;
}

ServerGrab::~ServerGrab() {
    if (!display_) return;
    auto* d = static_cast<Display*>(display_);
    XUngrabServer(d);
    XCloseDisplay(d);
}

KeyWatch::KeyWatch(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XSelectInput(d, window, KeyPressMask);
    // The round trip registers the selection before any key is awaited. It would block under
    // another client's grab, so create the watch first.
    XSync(d, False);
    display_ = d;
}

KeyWatch::~KeyWatch() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool KeyWatch::key_pressed_within(int timeout_ms) {
    auto* d = static_cast<Display*>(display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (XPending(d) > 0) {  // reads what has come, sends no request
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress) return true;
        }
        // Recomputed on each pass, so unrelated events cannot stretch the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
}

bool set_shift(bool down) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), down ? True : False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool shift_held() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    XCloseDisplay(d);
    // One bit per key code: code 50 is byte 6, bit 2.
    return (keys[shift / 8] & (1 << (shift % 8))) != 0;
}

bool keysym_mapped(unsigned long keysym) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    const bool mapped = XKeysymToKeycode(d, keysym) != 0;
    XCloseDisplay(d);
    return mapped;
}

}  // namespace velmora_desktop::testing
