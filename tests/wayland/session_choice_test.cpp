// Session facts -> backend and capabilities.
#include "platform/linux/session_choice.h"

#include <gtest/gtest.h>

namespace velmora_desktop::platform::session {
namespace {

// Builds the facts of a session whose compositor answered. The portal fields keep their defaults,
// so a case that needs a portal sets it on the result. An X display, ":0", is there unless the
// caller passes "", which stands for a session without Xwayland.
Facts wayland(std::vector<std::string> globals, bool sway, const std::string& display = ":0") {
    Facts f;
    f.session_type = "wayland";
    f.wayland_display = "wayland-1";
    f.display = display;
    f.compositor_reached = true;
    f.globals = std::move(globals);
    f.sway_ipc = sway;
    // The socket path is filled in only together with sway_ipc, so the two facts agree in each
    // case built here.
    if (sway) f.swaysock = "/run/user/1000/sway-ipc.sock";
    return f;
}

TEST(SessionChoice, FactsGiveBackendAndCapabilities) {
    const std::vector<std::string> wlroots = {"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                              "zwlr_data_control_manager_v1"};
    Facts x11;
    x11.display = ":1";
    x11.session_type = "x11";
    Facts console;
    // WAYLAND_DISPLAY is still named but the connection failed. The choice must then rest on the X
    // display: "x11" while ":0" is left, "none" once stale_alone clears it.
    Facts stale = wayland({}, false);
    stale.compositor_reached = false;
    stale.compositor_error = "No such file or directory";
    Facts stale_alone = stale;
    stale_alone.display.clear();
    Facts kde = wayland({"wl_seat", "org_kde_kwin_fake_input"}, false);
    kde.global_shortcuts_portal = 1;
    kde.remote_desktop_portal = 2;
    // Copied after the portal versions are set, so it differs from kde by one global only. That
    // global alone must move typing from XTest to PortalPaste, the clipboard from Toolkit to
    // DataControl and native from false to true.
    Facts kde_with_control = kde;
    kde_with_control.globals.push_back("zwlr_data_control_manager_v1");
    Facts gnome_43 = wayland({"wl_seat"}, false);
    gnome_43.remote_desktop_portal = 2;  // no clipboard control: no paste
    Facts sway_with_portal = wayland(wlroots, true);
    sway_with_portal.global_shortcuts_portal = 1;

    // One row: the facts, then what choose() must make of them. hold, tap and native are compared
    // with hold_to_talk, key_tap and typing_reaches_native. In the rows below hold is false just
    // where keys is Toggle, and tap is true just where keys is X11Grab.
    struct Case {
        const char* name;
        Facts facts;
        std::string backend;
        Keys keys;
        Typing typing;
        Clipboard clipboard;
        bool hold, tap, native;
    };
    const Case cases[] = {
        {"X11 session", x11, "x11", Keys::X11Grab, Typing::XTest, Clipboard::Toolkit, true, true, true},
        {"text console", console, "none", Keys::X11Grab, Typing::XTest, Clipboard::Toolkit, true, true, true},
        {"sway", wayland(wlroots, true), "sway", Keys::SwayIpc, Typing::VirtualKeyboard,
         Clipboard::DataControl, true, false, true},
        {"sway without Xwayland", wayland(wlroots, true, ""), "sway", Keys::SwayIpc, Typing::VirtualKeyboard,
         Clipboard::DataControl, true, false, true},
        {"another wlroots compositor", wayland(wlroots, false), "wayland", Keys::Toggle,
         Typing::VirtualKeyboard, Clipboard::DataControl, false, false, true},
        {"KDE without clipboard control", kde, "wayland", Keys::Portal, Typing::XTest, Clipboard::Toolkit,
         true, false, false},
        {"KDE Plasma 5.27", kde_with_control, "wayland", Keys::Portal, Typing::PortalPaste,
         Clipboard::DataControl, true, false, true},
        {"GNOME 43", gnome_43, "wayland", Keys::Toggle, Typing::XTest, Clipboard::Toolkit, false, false,
         false},
        {"a GlobalShortcuts portal comes before sway's IPC", sway_with_portal, "sway", Keys::Portal,
         Typing::VirtualKeyboard, Clipboard::DataControl, true, false, true},
        {"GNOME without Xwayland", wayland({"wl_seat"}, false, ""), "wayland", Keys::Toggle,
         Typing::Unavailable, Clipboard::Toolkit, false, false, false},
        {"compositor gone, X display left", stale, "x11", Keys::X11Grab, Typing::XTest, Clipboard::Toolkit,
         true, true, true},
        {"compositor gone, nothing left", stale_alone, "none", Keys::X11Grab, Typing::XTest,
         Clipboard::Toolkit, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Backend b = choose(c.facts);
        EXPECT_EQ(b.choice.backend, c.backend);
        EXPECT_EQ(b.keys, c.keys);
        EXPECT_EQ(b.typing, c.typing);
        EXPECT_EQ(b.clipboard, c.clipboard);
        EXPECT_EQ(b.choice.can.hold_to_talk, c.hold);
        EXPECT_EQ(b.choice.can.key_tap, c.tap);
        EXPECT_EQ(b.choice.can.typing_reaches_native, c.native);
        EXPECT_EQ(b.choice.line.find('\n'), std::string::npos);
        // rfind from position 0 can match only at the very start, so this checks a prefix: 0 if
        // the line begins with "session: " and the backend, npos otherwise.
        EXPECT_EQ(b.choice.line.rfind("session: " + c.backend, 0), 0u) << b.choice.line;
    }
}

TEST(SessionChoice, EachMissingAbilitySaysWhatToDo) {
    const Backend kde = choose(wayland({"wl_seat"}, false));
    // ASSERT ends the test here on a wrong count, since the lines below would index past the end
    // of a shorter vector. They also fix the order of the notes: shortcut, typing, Fn key.
    ASSERT_EQ(kde.choice.notes.size(), 3u);
    EXPECT_NE(kde.choice.notes[0].find("bind \"velmora --toggle-dictation\""), std::string::npos);
    EXPECT_NE(kde.choice.notes[1].find("only X11 programs"), std::string::npos);
    EXPECT_NE(kde.choice.notes[2].find("Fn key"), std::string::npos);
    Facts with_portals = wayland({}, false);
    with_portals.global_shortcuts_portal = 1;
    // Only the GlobalShortcuts version was set, to 1, so the line must show it as "v1" and the
    // untouched RemoteDesktop as "absent".
    EXPECT_NE(choose(with_portals).choice.line.find("GlobalShortcuts v1, RemoteDesktop absent"),
              std::string::npos);

    // The session type stays empty: an X display alone must be enough for a choice with nothing to
    // note.
    Facts x11;
    x11.display = ":1";
    EXPECT_TRUE(choose(x11).choice.notes.empty());
}

}  // namespace
}  // namespace velmora_desktop::platform::session
