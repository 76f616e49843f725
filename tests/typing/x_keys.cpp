#include "x_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmora_desktop::testing {

ServerGrab::ServerGrab() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XGrabServer(d);
    XSync(d, False);
    display_ = d;
}

ServerGrab::~ServerGrab() {
    if (!display_) return;
    auto* d = static_cast<Display*>(display_);
    XUngrabServer(d);
    XCloseDisplay(d);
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
