/*
 * Fetches the compositor's current XKB keymap as text and compiles it with xkbcommon. current()
 * holds one mutex throughout, finds or makes the connection and has read_text() create a
 * short-lived keyboard, whose keymap event fills a Received during a roundtrip on the same thread.
 * Since the handlers run inside that locked call, they must not take the mutex. The text is
 * fetched at each call, but compiled only when it differs from the cached one.
 */
#include "platform/linux/wayland/compositor_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace velmora_desktop::platform::compositor_keymap {
namespace {

constexpr uint32_t kFormatXkbV1 = WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1;
// 1048576 bytes; a keymap of exactly this size is still accepted.
constexpr std::size_t kMaxKeymap = 1 << 20;

struct Connection {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    uint32_t seat_version = 0;
};

std::mutex mutex;  // guards everything below
Connection* connection = nullptr;
xkb_context* context = nullptr;
std::string cached_text;  // the keymap text `cached` was compiled from
Keymap cached;

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    if (c->seat || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    // A compositor offering version 9 is bound at 5, one offering 2 at 2. kKeyboard has a handler
    // for each keyboard event up to version 5.
    c->seat_version = std::min<uint32_t>(version, 5);
    c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, c->seat_version));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

struct Received {
    bool got = false;
    std::string text;
    std::string error;
};

void on_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* r = static_cast<Received*>(data);
    r->got = true;
    if (format != kFormatXkbV1 || size == 0 || size > kMaxKeymap) {
        r->error = "the compositor's keymap is not an XKB keymap";
    } else if (void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); map == MAP_FAILED) {
        r->error = std::string("cannot read the compositor's keymap: ") + std::strerror(errno);
    } else {
        const char* text = static_cast<const char*>(map);
        // Stops at the terminating NUL, or at `size` if the text has none, so it cannot read past
        // the mapping.
        r->text.assign(text, strnlen(text, size));
        munmap(map, size);
    }
    // The descriptor belongs to this handler, so it is closed on the error paths too.
    close(fd);
}
void on_enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void on_modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void on_repeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboard = {on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat};

void drop(Connection*& c) {
    if (!c) return;
    if (c->display) wl_display_disconnect(c->display);
    delete c;
    c = nullptr;
}

bool connect(Connection*& out, std::string& error) {
    auto* c = new Connection;
    c->display = wl_display_connect(nullptr);
    if (!c->display) {
        delete c;
        error = "cannot reach the Wayland compositor for its keymap";
        return false;
    }
    wl_registry* registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(registry, &kRegistry, c);
    wl_display_roundtrip(c->display);
    wl_registry_destroy(registry);
    if (!c->seat) {
        drop(c);
        error = "the Wayland compositor has no seat";
        return false;
    }
    out = c;
    return true;
}

// The keymap text of a keyboard made for the purpose (the compositor sends it at once).
bool read_text(Connection& c, Received& r) {
    wl_keyboard* keyboard = wl_seat_get_keyboard(c.seat);
    wl_keyboard_add_listener(keyboard, &kKeyboard, &r);
    // The keymap event arrives before the roundtrip's own answer, so `r` is filled by now. The
    // keyboard is given up before returning because its listener points at the caller's `r`.
    const bool ok = wl_display_roundtrip(c.display) >= 0;
    if (c.seat_version >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard);
    else
        wl_keyboard_destroy(keyboard);
    return ok;
}

}  // namespace

Keymap current(std::string& error) {
    std::lock_guard lock(mutex);
    Received r;
    // A broken connection (the compositor restarted) is replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connection && !connect(connection, error)) return nullptr;
        r = {};
        if (read_text(*connection, r)) break;
        // Leaves `connection` null, so the second attempt connects afresh; a second failure ends
        // the call.
        drop(connection);
        if (attempt == 1) {
            error = "lost the connection to the Wayland compositor";
            return nullptr;
        }
    }
    if (!r.error.empty()) {
        error = r.error;
        return nullptr;
    }
    if (!r.got || r.text.empty()) {
        error = "the compositor gave no keymap";
        return nullptr;
    }
    if (cached && r.text == cached_text) return cached;
    // Made once and kept for later keymaps. If this fails, the next call that has to compile tries
    // again.
    if (!context) context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = context
                             ? xkb_keymap_new_from_string(context, r.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                          XKB_KEYMAP_COMPILE_NO_FLAGS)
                             : nullptr;
    if (!keymap) {
        error = "cannot read the compositor's keymap";
        return nullptr;
    }
    // The pair changes only after a successful compile, so `cached_text` keeps matching `cached`.
    // A text that fails to compile leaves the older pair in place and is tried again at the next
    // call.
    cached = Keymap(keymap, &xkb_keymap_unref);
    cached_text = std::move(r.text);
    return cached;
}

}  // namespace velmora_desktop::platform::compositor_keymap
