// The key source on X11: XInput2 raw key events from the root window (every key of every client,
// also while another client holds a grab), with modifier flags taken from XKB state notifications.
// X11 has no active filter: the source only listens, so a swallowed event still reaches the focused
// application. X11 has no Fn key either; kVK_Function never comes from here.
#include "platform/key_source.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <pthread.h>

#include <bitset>

#include "platform/linux/key_codes.h"

namespace velmora_desktop::platform {
namespace {

thread_local bool connection_lost = false;

void on_connection_lost(Display*, void*) { connection_lost = true; }

struct Source {
    Display* display = nullptr;
    int xi_opcode = 0;
    int xkb_event_base = 0;
    unsigned int alt_mask = Mod1Mask;
    unsigned int super_mask = Mod4Mask;
    unsigned int mods = 0;          // effective XKB modifiers
    std::bitset<256> held_modifiers;  // modifier keys down, by keycode
};

// Which ModN bits carry Alt and Super in the current modifier mapping.
void read_modifier_mapping(Source& s) {
    XModifierKeymap* map = XGetModifierMapping(s.display);
    if (!map) return;
    s.alt_mask = 0;
    s.super_mask = 0;
    for (int mod = 3; mod < 8; ++mod) {  // Mod1 ... Mod5
        for (int k = 0; k < map->max_keypermod; ++k) {
            KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (!code) continue;
            KeySym sym = XkbKeycodeToKeysym(s.display, code, 0, 0);
            if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
                s.alt_mask |= 1u << mod;
            if (sym == XK_Super_L || sym == XK_Super_R) s.super_mask |= 1u << mod;
        }
    }
    XFreeModifiermap(map);
    if (!s.alt_mask) s.alt_mask = Mod1Mask;
    if (!s.super_mask) s.super_mask = Mod4Mask;
}

std::uint64_t flags_of(const Source& s) {
    std::uint64_t flags = 0;
    if (s.mods & ShiftMask) flags |= kCGEventFlagMaskShift;
    if (s.mods & ControlMask) flags |= kCGEventFlagMaskControl;
    if (s.mods & LockMask) flags |= kCGEventFlagMaskAlphaShift;
    if (s.mods & s.alt_mask) flags |= kCGEventFlagMaskAlternate;
    if (s.mods & s.super_mask) flags |= kCGEventFlagMaskCommand;
    return flags;
}

// XKB reports a modifier's own change only after its raw event, so the flags of a modifier event
// are built from the modifier keys seen down.
std::uint64_t flags_after_modifier(Source& s, KeyCode code, std::uint64_t flag, bool down) {
    if (code < s.held_modifiers.size()) s.held_modifiers[code] = down;
    std::uint64_t flags = flags_of(s);
    if (flag == kCGEventFlagMaskAlphaShift) return down ? flags ^ flag : flags;
    bool any_down = false;
    for (std::size_t k = 0; k < s.held_modifiers.size() && !any_down; ++k) {
        if (!s.held_modifiers[k]) continue;
        any_down = x11::modifier_flag(XkbKeycodeToKeysym(s.display, static_cast<KeyCode>(k), 0, 0)) == flag;
    }
    return any_down ? flags | flag : flags & ~flag;
}

KeyEvent translate(Source& s, const XIRawEvent& raw) {
    const auto code = static_cast<KeyCode>(raw.detail);
    const KeySym sym = XkbKeycodeToKeysym(s.display, code, 0, 0);
    const bool down = raw.evtype == XI_RawKeyPress;
    KeyEvent event;
    event.keycode = x11::mac_key_code(sym);
    if (std::uint64_t flag = x11::modifier_flag(sym)) {
        event.type = kCGEventFlagsChanged;
        event.flags = flags_after_modifier(s, code, flag, down);
    } else {
        event.type = down ? kCGEventKeyDown : kCGEventKeyUp;  // repeats arrive as further key-downs
        event.flags = flags_of(s);
    }
    return event;
}

std::string open_source(Source& s) {
    s.display = XOpenDisplay(nullptr);
    if (!s.display) return "cannot open the X display";
    XSetIOErrorExitHandler(s.display, on_connection_lost, nullptr);
    int event = 0, error = 0;
    if (!XQueryExtension(s.display, "XInputExtension", &s.xi_opcode, &event, &error))
        return "the X server has no XInput extension";
    int major = 2, minor = 2;
    if (XIQueryVersion(s.display, &major, &minor) != Success) return "the X server has no XInput 2.2";
    int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion, xkb_error = 0, xkb_opcode = 0;
    if (!XkbQueryExtension(s.display, &xkb_opcode, &s.xkb_event_base, &xkb_error, &xkb_major, &xkb_minor))
        return "the X server has no XKB extension";

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(s.display, DefaultRootWindow(s.display), &mask, 1);
    XkbSelectEventDetails(s.display, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask,
                          XkbModifierStateMask);
    XkbStateRec state{};
    if (XkbGetState(s.display, XkbUseCoreKbd, &state) == Success) s.mods = state.mods;
    read_modifier_mapping(s);
    XSync(s.display, False);
    if (connection_lost) return "lost the connection to the X display";
    return {};
}

}  // namespace

std::string run_key_source(KeyFilter filter, const std::function<void()>& on_ready) {
    pthread_setname_np(pthread_self(), "velmora-keytap");
    Source s;
    if (std::string error = open_source(s); !error.empty()) {
        if (s.display && !connection_lost) XCloseDisplay(s.display);
        return error;
    }
    if (on_ready) on_ready();

    XEvent ev;
    while (!connection_lost) {
        XNextEvent(s.display, &ev);
        if (connection_lost) break;
        if (ev.type == s.xkb_event_base) {
            auto& xkb = reinterpret_cast<XkbEvent&>(ev);
            if (xkb.any.xkb_type == XkbStateNotify) s.mods = xkb.state.mods;
            continue;
        }
        if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
            read_modifier_mapping(s);
            continue;
        }
        XGenericEventCookie& cookie = ev.xcookie;
        if (ev.type != GenericEvent || cookie.extension != s.xi_opcode || !XGetEventData(s.display, &cookie))
            continue;
        if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
            KeyEvent event = translate(s, *static_cast<XIRawEvent*>(cookie.data));
            filter(&event);  // the verdict cannot be honoured here: X11 delivers the key regardless
        }
        XFreeEventData(s.display, &cookie);
    }
    return "lost the connection to the X display";
}

}  // namespace velmora_desktop::platform
