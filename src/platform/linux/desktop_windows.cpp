// Window properties through XCB on a connection of our own: an X error (the window may vanish at
// any moment) comes back as a value with the request's answer, so no process-wide Xlib error
// handler has to be swapped while other threads use Xlib on their connections.
#include "platform/desktop_windows.h"

#include "platform/linux/key_backends.h"
#include "platform/session.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora_desktop::platform {
namespace {

// The shell's connection stays Qt's business.
xcb_connection_t* connection() {
    static xcb_connection_t* c = [] {
        xcb_connection_t* opened = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(opened)) {
            xcb_disconnect(opened);
            return static_cast<xcb_connection_t*>(nullptr);
        }
        return opened;
    }();
    return c;
}

xcb_window_t root_window(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    auto reply = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// Waits for a request's outcome and drops its error, if any.
void settle(xcb_connection_t* c, xcb_void_cookie_t cookie) { std::free(xcb_request_check(c, cookie)); }

// A 32-bit property as a list; empty when the window or the property is gone.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1024), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

}  // namespace

bool draw_web_views_in_software() {
    const char* gpu = std::getenv("VELMORA_GPU");
    return !(gpu && std::strcmp(gpu, "1") == 0);
}

void set_taskbar_entry(std::uintptr_t native_window, bool shown) {
    xcb_connection_t* c = connection();
    if (!c || native_window == 0) return;
    const auto w = static_cast<xcb_window_t>(native_window);
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skips[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};

    auto attrs = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    if (!attrs) return;  // no such window (any more)
    if (attrs->map_state != XCB_MAP_STATE_UNMAPPED) {
        // A managed window's state belongs to the window manager: ask it.
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = state;
        ev.data.data32[0] = shown ? 0 : 1;  // _NET_WM_STATE_REMOVE / _ADD
        ev.data.data32[1] = skips[0];
        ev.data.data32[2] = skips[1];
        ev.data.data32[3] = 1;  // from a normal application
        settle(c, xcb_send_event_checked(c, 0, root_window(c),
                                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                         reinterpret_cast<const char*>(&ev)));
        return;
    }
    // Not mapped yet: set the property; the toolkit merges its own states into it at mapping.
    std::vector<std::uint32_t> atoms;
    for (std::uint32_t a : property32(c, w, state, XCB_ATOM_ATOM))
        if (a != skips[0] && a != skips[1]) atoms.push_back(a);
    if (!shown) atoms.insert(atoms.end(), std::begin(skips), std::end(skips));
    settle(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32,
                                          static_cast<std::uint32_t>(atoms.size()), atoms.data()));
}

std::optional<Point> focused_window_centre() {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    const xcb_window_t root = root_window(c);
    auto active = property32(c, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (active.size() != 1 || active[0] == 0) return std::nullopt;
    const xcb_window_t focused = active[0];
    auto attrs = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, focused), nullptr));
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, focused), nullptr));
    auto at = own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, focused, root, 0, 0), nullptr));
    if (!geometry || !at) return std::nullopt;
    return Point{at->dst_x + geometry->width / 2.0, at->dst_y + geometry->height / 2.0};
}

std::optional<std::uint64_t> focused_window() {
    const std::string& backend = session::current().backend;
    if (backend == "sway") return sway_keys::focused_node();
    if (backend == "wayland") return kwin_focus::active_window();
    // Xwayland's windows are not all of a Wayland session's: its answer would miss native ones.
    if (backend != "x11") return std::nullopt;
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    auto active = property32(c, root_window(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (active.size() != 1 || active[0] == 0) return std::nullopt;
    return active[0];
}

std::optional<Rect> desktop_work_area() {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    const xcb_window_t root = root_window(c);
    auto current = property32(c, root, atom(c, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    auto areas = property32(c, root, atom(c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    std::size_t desktop = current.size() == 1 ? current[0] : 0;
    if (areas.size() < 4 * (desktop + 1)) desktop = 0;
    if (areas.size() < 4) return std::nullopt;
    const std::uint32_t* a = areas.data() + 4 * desktop;
    if (a[2] == 0 || a[3] == 0) return std::nullopt;
    // x and y are signed on the wire.
    return Rect{double(static_cast<std::int32_t>(a[0])), double(static_cast<std::int32_t>(a[1])), double(a[2]),
                double(a[3])};
}

void request_frame_extents(std::uintptr_t native_window) {
    xcb_connection_t* c = connection();
    if (!c || native_window == 0) return;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(native_window);
    ev.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    settle(c, xcb_send_event_checked(c, 0, root_window(c),
                                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                     reinterpret_cast<const char*>(&ev)));
}

std::optional<Insets> frame_extents(std::uintptr_t native_window) {
    xcb_connection_t* c = connection();
    if (!c || native_window == 0) return std::nullopt;
    auto e = property32(c, static_cast<xcb_window_t>(native_window), atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (e.size() != 4) return std::nullopt;
    return Insets{double(e[0]), double(e[1]), double(e[2]), double(e[3])};
}

bool toolkit_windows_are_native(std::string_view toolkit_platform) { return toolkit_platform == "xcb"; }

bool panel_bypasses_window_manager() { return true; }

bool tray_tints_template_icons() { return false; }

FocusChange focus_change_of(std::string_view event_type, const void* native_event) {
    if (event_type != "xcb_generic_event_t") return FocusChange::None;
    const auto* event = static_cast<const xcb_generic_event_t*>(native_event);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT) return FocusChange::None;
    // FocusIn and FocusOut events share one layout.
    if (reinterpret_cast<const xcb_focus_in_event_t*>(event)->detail == XCB_NOTIFY_DETAIL_POINTER)
        return FocusChange::None;
    return type == XCB_FOCUS_IN ? FocusChange::In : FocusChange::Out;
}

}  // namespace velmora_desktop::platform
