// Global key combinations on X11: passive XGrabKey grabs on the root window, made on a connection
// and thread of their own. Each chord is grabbed with the CapsLock and NumLock variants so that it
// works with either lock on; detectable auto-repeat turns a held key into one press (repeats come
// as presses without releases and are ignored while held) and one release. Grab requests are
// checked one by one through XCB, so a chord taken by another client comes back as an error value
// instead of reaching Xlib's process-ending error handler.
#include "platform/global_keys.h"
#include "platform/linux/key_backends.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/key_codes.h"

namespace velmora_desktop::platform {
namespace {

constexpr unsigned kModifierBits = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

struct Grab {
    int id = 0;
    KeyCode code = 0;
    unsigned mods = 0;
    bool held = false;
};

struct Service {
    Display* display = nullptr;
    xcb_connection_t* xcb = nullptr;
    Window root = 0;
    unsigned alt_mask = Mod1Mask, super_mask = Mod4Mask, numlock_mask = 0;
    int wake[2] = {-1, -1};
    std::vector<Grab> grabs;  // service thread only
    std::atomic<bool> lost{false};  // the display connection broke

    std::mutex mutex;  // guards tasks and alive
    std::deque<std::function<void()>> tasks;
    bool alive = true;
};

void on_connection_lost(Display*, void* service) { static_cast<Service*>(service)->lost = true; }

std::mutex service_mutex;   // guards `current`
std::shared_ptr<Service> current;
std::mutex listener_mutex;  // held while a listener runs
ChordListener listener;

unsigned mask_of(Display* display, XModifierKeymap* map, KeySym a, KeySym b) {
    unsigned mask = 0;
    for (int mod = 3; mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k) {
            KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (!code) continue;
            KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            if (sym == a || sym == b) mask |= 1u << mod;
        }
    return mask;
}

void read_modifiers(Service& s) {
    XModifierKeymap* map = XGetModifierMapping(s.display);
    if (!map) return;
    s.alt_mask = mask_of(s.display, map, XK_Alt_L, XK_Alt_R);
    s.super_mask = mask_of(s.display, map, XK_Super_L, XK_Super_R);
    s.numlock_mask = mask_of(s.display, map, XK_Num_Lock, XK_Num_Lock);
    XFreeModifiermap(map);
    if (!s.alt_mask) s.alt_mask = Mod1Mask;
    if (!s.super_mask) s.super_mask = Mod4Mask;
}

std::vector<unsigned> lock_variants(const Service& s) {
    if (!s.numlock_mask) return {0, LockMask};
    return {0, LockMask, s.numlock_mask, LockMask | s.numlock_mask};
}

void notify(int id, ChordState state) {
    std::lock_guard lock(listener_mutex);
    if (listener) listener(id, state);
}

void ungrab(Service& s, const Grab& g) {
    for (unsigned variant : lock_variants(s)) xcb_ungrab_key(s.xcb, g.code, s.root, g.mods | variant);
    xcb_flush(s.xcb);
}

std::optional<std::string> grab(Service& s, int id, const KeyChord& chord) {
    KeySym sym = x11::keysym_of(chord.key);
    if (sym == NoSymbol) return "unknown key \"" + chord.key + "\"";
    KeyCode code = XKeysymToKeycode(s.display, sym);
    if (!code) return "no key of this keyboard types \"" + chord.key + "\"";
    unsigned mods = ((chord.control || chord.primary) ? ControlMask : 0) | (chord.shift ? ShiftMask : 0) |
                    (chord.alt ? s.alt_mask : 0) | (chord.super ? s.super_mask : 0);
    for (const Grab& g : s.grabs)
        if (g.code == code && g.mods == mods) return std::string("this combination is already registered");

    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned variant : lock_variants(s))
        cookies.push_back(xcb_grab_key_checked(s.xcb, 0, s.root, static_cast<std::uint16_t>(mods | variant), code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool taken = false, failed = false;
    for (auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(s.xcb, cookie)) {
            (error->error_code == BadAccess ? taken : failed) = true;
            std::free(error);
        }
    }
    if (s.lost) return std::string("lost the connection to the X display");
    Grab g{id, code, mods};
    if (taken || failed) {
        ungrab(s, g);  // only our own variants are given back; another client's grab stays
        return taken ? std::string("this combination is already in use by another application")
                     : std::string("the X server refused the combination");
    }
    s.grabs.push_back(g);
    return std::nullopt;
}

void release(Service& s, int id) {
    std::erase_if(s.grabs, [&](const Grab& g) {
        if (g.id != id) return false;
        ungrab(s, g);
        return true;
    });
}

void handle_key(Service& s, const XKeyEvent& ev, bool press) {
    unsigned state = ev.state & kModifierBits & ~s.numlock_mask;
    for (Grab& g : s.grabs) {
        if (g.code != ev.keycode) continue;
        if (press && !g.held && g.mods == state) {
            g.held = true;
            notify(g.id, ChordState::Pressed);
        } else if (!press && g.held) {
            // The release is matched by key alone: the modifiers may have gone up first.
            g.held = false;
            notify(g.id, ChordState::Released);
        }
    }
}

void run(std::shared_ptr<Service> s) {
    pthread_setname_np(pthread_self(), "velmora-keygrab");
    const int fd = ConnectionNumber(s->display);
    while (!s->lost) {
        while (!s->lost && XPending(s->display)) {
            XEvent ev;
            XNextEvent(s->display, &ev);
            if (ev.type == KeyPress || ev.type == KeyRelease)
                handle_key(*s, ev.xkey, ev.type == KeyPress);
            else if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
                read_modifiers(*s);
            }
        }
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(s->mutex);
            tasks.swap(s->tasks);
        }
        for (auto& task : tasks) task();
        if (!tasks.empty()) continue;  // a task may have queued events
        pollfd fds[2] = {{fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            [[maybe_unused]] auto n = read(s->wake[0], buffer, sizeof buffer);
        }
    }
    std::deque<std::function<void()>> left;
    {
        std::lock_guard lock(s->mutex);
        s->alive = false;
        left.swap(s->tasks);
    }
    for (auto& task : left) task();  // they answer with the lost connection
}

// The running service, started on first use (and again after its display went away).
std::variant<std::shared_ptr<Service>, std::string> service() {
    std::lock_guard lock(service_mutex);
    if (current) {
        std::lock_guard state(current->mutex);
        if (current->alive) return current;
    }
    auto s = std::make_shared<Service>();
    s->display = XOpenDisplay(nullptr);
    if (!s->display) return std::string("cannot open the X display");
    XSetIOErrorExitHandler(s->display, on_connection_lost, s.get());
    s->xcb = XGetXCBConnection(s->display);
    s->root = DefaultRootWindow(s->display);
    if (pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(s->display);
        return std::string("cannot create the key service's wake-up pipe");
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(s->display, True, &supported);
    read_modifiers(*s);
    current = s;
    std::thread(run, s).detach();
    return s;
}

// Runs `task` on the service thread and waits for its answer.
template <class T>
std::variant<T, std::string> on_service(std::function<T(Service&)> task) {
    auto found = service();
    if (auto* error = std::get_if<std::string>(&found)) return *error;
    auto s = std::get<std::shared_ptr<Service>>(found);
    auto promise = std::make_shared<std::promise<std::variant<T, std::string>>>();
    auto answer = promise->get_future();
    {
        std::lock_guard lock(s->mutex);
        if (!s->alive) return std::string("lost the connection to the X display");
        s->tasks.push_back([s, task, promise] {
            if (s->lost) promise->set_value(std::string("lost the connection to the X display"));
            else promise->set_value(task(*s));
        });
    }
    [[maybe_unused]] auto n = write(s->wake[1], "w", 1);
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return std::string("the X display did not answer");
    return answer.get();
}

}  // namespace

namespace x11_keys {

void set_chord_listener(ChordListener fn) {
    std::lock_guard lock(listener_mutex);
    listener = std::move(fn);
}

std::optional<std::string> grab_chord(int id, const KeyChord& chord) {
    auto result = on_service<std::optional<std::string>>([id, chord](Service& s) { return grab(s, id, chord); });
    if (auto* error = std::get_if<std::string>(&result)) return *error;
    return std::get<std::optional<std::string>>(result);
}

void release_chord(int id) {
    on_service<bool>([id](Service& s) {
        release(s, id);
        return true;
    });
}

void release_all_chords() {
    {
        std::lock_guard lock(service_mutex);
        if (!current) return;  // nothing was ever grabbed
    }
    on_service<bool>([](Service& s) {
        for (const Grab& g : s.grabs) ungrab(s, g);
        s.grabs.clear();
        return true;
    });
}

}  // namespace x11_keys
}  // namespace velmora_desktop::platform
