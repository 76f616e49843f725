#include "platform/linux/wayland/typing_wayland.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/typing_plan.h"
#include "platform/linux/wayland/keymap_plan.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace velmora_desktop::platform::typing::wayland {
namespace {

using namespace std::chrono_literals;

// Programs read a new keymap when they get round to it; a key sent sooner was lost in 3 of 5
// runs on sway. So each upload is followed by this pause. The roundtrip before it only says that
// the compositor has the keymap, not that the focused program has read it, and no protocol event
// says so. (A Qt field on the headless test bed lost no key in 100 uploads without the pause, or
// even without the roundtrip: the keymap and the keys reach it in order; the loss seen before
// could not be brought back, so the pause stays for programs that read the keymap late.)
constexpr auto kKeymapSettle = 50ms;
constexpr unsigned kShiftMask = 1;    // the Shift modifier of the uploaded keymap
constexpr uint32_t kFormatXkbV1 = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1

struct Connection {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    Slots slots;
};

std::mutex mutex;  // serialises texts; guards `connection`
Connection* connection = nullptr;

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* c = static_cast<Connection*>(data);
    if (!c->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        c->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

void drop(Connection*& c) {
    if (!c) return;
    if (c->display) wl_display_disconnect(c->display);  // frees the compositor's side with it
    delete c;
    c = nullptr;
}

uint32_t now_ms() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::optional<std::string> upload(Connection& c, const Slots& slots) {
    const std::string text = keymap_text(slots);
    int fd = memfd_create("velmora-keymap", MFD_CLOEXEC);
    if (fd < 0) return std::string("cannot make the keymap for typing: ") + std::strerror(errno);
    const std::size_t size = text.size() + 1;  // with its terminating zero
    bool written = write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
    if (written) zwp_virtual_keyboard_v1_keymap(c.keyboard, kFormatXkbV1, fd, static_cast<uint32_t>(size));
    close(fd);
    if (!written) return std::string("cannot write the keymap for typing");
    if (wl_display_roundtrip(c.display) < 0) return std::string("the Wayland compositor refused the keymap");
    c.slots = slots;
    std::this_thread::sleep_for(kKeymapSettle);
    return std::nullopt;
}

std::optional<std::string> connect(Connection*& out) {
    auto* c = new Connection;
    c->display = wl_display_connect(nullptr);
    if (!c->display) {
        delete c;
        return std::string("cannot reach the Wayland compositor to type into");
    }
    wl_registry* registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(registry, &kRegistry, c);
    wl_display_roundtrip(c->display);
    wl_registry_destroy(registry);
    if (!c->seat || !c->manager) {
        const bool manager = c->manager != nullptr;
        drop(c);
        return std::string(manager ? "the Wayland compositor has no seat to type on"
                                   : "the Wayland compositor offers no virtual keyboard to type with");
    }
    c->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->manager, c->seat);
    if (auto error = upload(*c, initial_slots())) {
        drop(c);
        return error;
    }
    out = c;
    return std::nullopt;
}

// A working connection; a broken one (the compositor restarted) is replaced.
std::optional<std::string> ensure(Connection*& c) {
    if (c && wl_display_roundtrip(c->display) >= 0) return std::nullopt;
    drop(c);
    return connect(c);
}

}  // namespace

std::optional<std::string> open() {
    std::lock_guard lock(mutex);
    return ensure(connection);
}

std::optional<std::string> enter_text(std::string_view utf8) {
    const std::vector<Sym> syms = typing::x11::keysyms_for_text(utf8);
    if (syms.empty()) return std::nullopt;
    std::lock_guard lock(mutex);
    if (auto error = ensure(connection)) return error;
    Connection& c = *connection;
    zwp_virtual_keyboard_v1_modifiers(c.keyboard, 0, 0, 0, 0);
    for (const Batch& batch : plan(c.slots, syms)) {
        if (batch.keymap)
            if (auto error = upload(c, *batch.keymap)) {
                drop(connection);
                return error;
            }
        for (const Stroke& s : batch.strokes) {
            if (s.shift) zwp_virtual_keyboard_v1_modifiers(c.keyboard, kShiftMask, 0, 0, 0);
            zwp_virtual_keyboard_v1_key(c.keyboard, now_ms(), s.key, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(c.keyboard, now_ms(), s.key, WL_KEYBOARD_KEY_STATE_RELEASED);
            if (s.shift) zwp_virtual_keyboard_v1_modifiers(c.keyboard, 0, 0, 0, 0);
        }
        if (wl_display_flush(c.display) < 0 && errno != EAGAIN) {
            drop(connection);
            return std::string("lost the connection to the Wayland compositor while typing");
        }
    }
    if (wl_display_roundtrip(c.display) < 0) {
        drop(connection);
        return std::string("lost the connection to the Wayland compositor while typing");
    }
    return std::nullopt;
}

}  // namespace velmora_desktop::platform::typing::wayland
