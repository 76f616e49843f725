#include "platform/desktop_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace velmora_desktop::platform {
namespace {

// One connection of our own for property work; the shell's connection stays Qt's business.
Display* display() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Runs fn with X errors ignored (the window may vanish at any time) and waits for the server.
template <class Fn>
auto trapped(Display* d, Fn&& fn) {
    XSync(d, False);
    auto previous = XSetErrorHandler(ignore_errors);
    auto result = fn();
    XSync(d, False);
    XSetErrorHandler(previous);
    return result;
}

}  // namespace

bool draw_web_views_in_software() {
    const char* gpu = std::getenv("VELMORA_GPU");
    return !(gpu && std::strcmp(gpu, "1") == 0);
}

void set_taskbar_entry(std::uintptr_t native_window, bool shown) {
    Display* d = display();
    if (!d || native_window == 0) return;
    const Window w = static_cast<Window>(native_window);
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom skips[2] = {XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                     XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
    trapped(d, [&] {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) return 0;
        if (attrs.map_state != IsUnmapped) {
            // A managed window's state belongs to the window manager: ask it.
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = state;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = shown ? 0 : 1;  // _NET_WM_STATE_REMOVE / _ADD
            ev.xclient.data.l[1] = static_cast<long>(skips[0]);
            ev.xclient.data.l[2] = static_cast<long>(skips[1]);
            ev.xclient.data.l[3] = 1;  // from a normal application
            XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
            return 0;
        }
        // Not mapped yet: set the property; the toolkit merges its own states into it at mapping.
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Atom> atoms;
        if (XGetWindowProperty(d, w, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            if (format == 32) {
                auto* list = reinterpret_cast<Atom*>(data);
                for (unsigned long i = 0; i < count; ++i)
                    if (list[i] != skips[0] && list[i] != skips[1]) atoms.push_back(list[i]);
            }
            XFree(data);
        }
        if (!shown) atoms.insert(atoms.end(), std::begin(skips), std::end(skips));
        XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
        return 0;
    });
}

std::optional<Point> focused_window_centre() {
    Display* d = display();
    if (!d) return std::nullopt;
    return trapped(d, [&]() -> std::optional<Point> {
        Window root = DefaultRootWindow(d);
        Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window focused = 0;
        if (XGetWindowProperty(d, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            if (format == 32 && count == 1) focused = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        if (focused == 0) return std::nullopt;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, focused, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(d, focused, root, 0, 0, &x, &y, &child)) return std::nullopt;
        return Point{x + attrs.width / 2.0, y + attrs.height / 2.0};
    });
}

}  // namespace velmora_desktop::platform
