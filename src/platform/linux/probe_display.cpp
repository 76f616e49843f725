// The display questions of the self-check on X11: which extensions the server offers, and whether
// a keystroke synthesised through XTEST reaches a window of ours. Requests that the server may
// refuse (focus changes) go through XCB as checked requests, so a refusal comes back as a value
// and never reaches Xlib's process-ending error handler.
#include "platform/session_probes.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace velmora_desktop::platform::probes {
namespace {

// unique_ptr skips the deleter for a null pointer, so a failed XOpenDisplay never reaches
// XCloseDisplay. The leading :: picks Xlib's type, as plain Display in this namespace is the
// probe's result.
struct CloseDisplay {
    void operator()(::Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<::Display, CloseDisplay>;

// Unset and empty both come back as "", so probe_display gives the same message for them.
std::string display_variable() {
    const char* v = std::getenv("DISPLAY");
    return v ? v : "";
}

// Follows the window manager convention in two steps: a root property holds the id of a helper
// window, and that window's _NET_WM_NAME holds the name. Any step that fails yields an empty
// string.
std::string window_manager_name(::Display* d) {
    // True means "only if it exists": the probe creates no atoms, and None shows that nobody on
    // this server has used the name.
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    Atom name = XInternAtom(d, "_NET_WM_NAME", True);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
    if (check == None || name == None || utf8 == None) return "";
    // Returns a window id as decimal text or a string property as its bytes. The length 256 counts
    // 32-bit units, so a name is cut after 1024 bytes.
    auto read = [d](Window w, Atom property, Atom type) -> std::string {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, property, 0, 256, False, type, &actual, &format, &count, &after, &data) !=
                Success ||
            !data)
            return "";
        std::string value;
        // Xlib hands out format 32 items as unsigned long, even where that is 64 bits wide, hence
        // the cast.
        if (type == XA_WINDOW && format == 32 && count == 1)
            value = std::to_string(*reinterpret_cast<unsigned long*>(data));
        else if (format == 8)
            value.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return value;
    };
    std::string wm = read(DefaultRootWindow(d), check, XA_WINDOW);
    if (wm.empty()) return "";
    // The window named on the root may be gone; reading a vanished window's property would raise
    // an error, so confirm it through XCB first.
    xcb_connection_t* c = XGetXCBConnection(d);
    auto cookie = xcb_get_window_attributes(c, static_cast<xcb_window_t>(std::stoul(wm)));
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_window_attributes_reply(c, cookie, &error);
    std::free(error);
    if (!reply) return "";
    std::free(reply);
    return read(static_cast<Window>(std::stoul(wm)), name, utf8);
}

// A key code without any symbol: pressing it has no effect in any application.
KeyCode spare_key_code(::Display* d) {
    int low = 0, high = 0;
    XDisplayKeycodes(d, &low, &high);
    int per = 0;
    // The table has a row of `per` keysyms for each code, starting at `low`. With low = 8 and per
    // = 7, code 10 occupies entries 14 to 20.
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
    if (!map) return 0;
    KeyCode found = 0;
    // A code counts as spare only if its whole row is NoSymbol. X key codes start at 8, so 0 is
    // free to mean that none was found.
    for (int code = high; code >= low && !found; --code) {
        bool empty = true;
        for (int i = 0; i < per && empty; ++i) empty = map[(code - low) * per + i] == NoSymbol;
        if (empty) found = static_cast<KeyCode>(code);
    }
    XFree(map);
    return found;
}

// xcb_request_check waits for the server's answer, so on return the focus change has been carried
// out or refused.
bool set_focus(xcb_connection_t* c, xcb_window_t window, std::uint8_t revert) {
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_set_input_focus_checked(c, revert, window, XCB_CURRENT_TIME));
    // From here on the pointer is only compared with null, never followed.
    std::free(error);
    return error == nullptr;
}

// Waits up to `limit` for an event matching `match`, handing every event to it.
template <class Match>
bool wait_event(::Display* d, std::chrono::milliseconds limit, Match match) {
    // The deadline is fixed once, so a stream of unrelated events cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The queue must be emptied before poll: Xlib may already have read events off the socket,
        // and poll would not report those. XPending also flushes requests still waiting to be
        // sent.
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (match(event)) return true;
        }
        // Rounds down to whole milliseconds, so a remainder of 0.6 ms counts as expired instead of
        // spinning on poll with a zero timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // The result is not needed: after data, a timeout or a signal alike, the loop looks at the
        // queue and the deadline again.
        poll(&fd, 1, static_cast<int>(left.count()));
    }
}

}  // namespace

// Belongs before the process's other Xlib calls, as Xlib sets up its locking here.
void prepare_for_threads() { XInitThreads(); }

Display probe_display() {
    Display out;
    out.name = display_variable();
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) {
        out.error = out.name.empty() ? "DISPLAY is not set" : "cannot open the X display " + out.name;
        return out;
    }
    out.opened = true;
    out.name = DisplayString(d.get());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    out.xtest = XTestQueryExtension(d.get(), &event_base, &error_base, &major, &minor) == True;
    int opcode = 0;
    if (XQueryExtension(d.get(), "XInputExtension", &opcode, &event_base, &error_base)) {
        // Going in, these are the version the client asks for; coming back, they hold the
        // server's. An answer of 2.0 leaves xinput_2_2 false, 2.2 sets it.
        major = 2;
        minor = 2;
        if (XIQueryVersion(d.get(), &major, &minor) == Success) out.xinput_2_2 = major > 2 || minor >= 2;
        out.xinput_version = std::to_string(major) + "." + std::to_string(minor);
    }
    out.window_manager = window_manager_name(d.get());
    return out;
}

// Maps a tiny window, focuses it, sends a fake key and waits for it to arrive, then gives the
// focus back. The steps depend on each other in that order, and each wait lasts at most about a
// second.
KeystrokeProbe keystroke_reaches_own_window() {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) return {Keystroke::NoDisplay, "cannot open the X display"};
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d.get(), &event_base, &error_base, &major, &minor))
        return {Keystroke::NoXTest, "the X display has no XTEST extension"};
    xcb_connection_t* c = XGetXCBConnection(d.get());

    XSetWindowAttributes attributes{};
    // Keeps the window manager from placing, decorating or delaying the window.
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | StructureNotifyMask;
    // An InputOnly window draws nothing, and it requires a border width and depth of 0.
    Window window = XCreateWindow(d.get(), DefaultRootWindow(d.get()), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(d.get(), window);
    XFlush(d.get());
    // Each return after the window's creation has to run this first, while the connection is still
    // open.
    auto cleanup = [&] {
        XDestroyWindow(d.get(), window);
        XSync(d.get(), False);
    };
    // The server refuses focus to a window that is not viewable, so the MapNotify has to come
    // first.
    if (!wait_event(d.get(), std::chrono::milliseconds(1000),
                    [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == window; })) {
        cleanup();
        return {Keystroke::Refused, "a test window could not be shown"};
    }

    xcb_get_input_focus_reply_t* before = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!set_focus(c, static_cast<xcb_window_t>(window), XCB_INPUT_FOCUS_POINTER_ROOT)) {
        std::free(before);
        cleanup();
        return {Keystroke::Refused, "the X server refused to focus a test window"};
    }
    KeyCode code = spare_key_code(d.get());
    // With no spare code left, a brief Shift press is used, which types no character by itself.
    if (!code) code = XKeysymToKeycode(d.get(), XK_Shift_L);
    // Press and release go out together, so the key does not stay down even if the wait below
    // fails.
    XTestFakeKeyEvent(d.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(d.get(), code, False, CurrentTime);
    XFlush(d.get());
    // Window and key code must both match, so another key typed while the test window has the
    // focus does not count as success.
    const bool arrived = wait_event(d.get(), std::chrono::milliseconds(1000), [&](const XEvent& e) {
        return e.type == KeyPress && e.xkey.window == window && e.xkey.keycode == code;
    });
    // The focus goes back before cleanup destroys the window; otherwise the server would first
    // revert it to the pointer root.
    if (before) {
        set_focus(c, before->focus, before->revert_to);  // the earlier window may be gone: ignored
        std::free(before);
    }
    cleanup();
    if (!arrived) return {Keystroke::Lost, "a synthesised keystroke did not arrive (another program holds the keyboard)"};
    return {};
}

}  // namespace velmora_desktop::platform::probes
