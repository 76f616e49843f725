// Linux stand-in for the Accessibility trust: typing works when the display opens and has XTEST.
#include "platform/accessibility.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velmora_desktop::platform {

bool accessibility_trusted() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
    XCloseDisplay(display);
    return ok;
}

bool request_accessibility() { return accessibility_trusted(); }

}  // namespace velmora_desktop::platform
