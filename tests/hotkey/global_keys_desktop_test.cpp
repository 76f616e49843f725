// Global key grabs on the rig's X server, driven with xdotool: one press and one release per
// hold, the focused window does not get the key, lock keys do not matter, a chord taken by
// another client is an error value.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/global_keys.h"

// Xlib last: its macros (None, Bool, ...) clash with other headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velmora_desktop::platform {
namespace {

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

struct Seen {
    int id;
    ChordState state;
    bool operator==(const Seen&) const = default;
};

struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> events;

    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= n; });
    }
    std::vector<Seen> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// A focused window of another client, to see which keys reach the focus.
struct FocusedWindow {
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;

    FocusedWindow() {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
        XMapRaised(display, window);
        XEvent ev;
        do XNextEvent(display, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        do XNextEvent(display, &ev);
        while (ev.type != FocusIn);
    }
    ~FocusedWindow() { XCloseDisplay(display); }

    // Key presses of `keysym` that arrived so far.
    int presses_of(KeySym keysym) {
        XSync(display, False);
        int n = 0;
        KeyCode code = XKeysymToKeycode(display, keysym);
        while (XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
            n += ev.type == KeyPress && ev.xkey.keycode == code;
        }
        return n;
    }
    // Waits (up to 5 s) for a press of `keysym`.
    bool wait_press(KeySym keysym) {
        KeyCode code = XKeysymToKeycode(display, keysym);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display)) {
                XEvent ev;
                XNextEvent(display, &ev);
                if (ev.type == KeyPress && ev.xkey.keycode == code) return true;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
        }
        return false;
    }
};

KeyChord chord(const std::string& key, bool primary, bool shift, bool alt = false) {
    KeyChord c;
    c.key = key;
    c.primary = primary;
    c.shift = shift;
    c.alt = alt;
    return c;
}

class GlobalKeys : public ::testing::Test {
protected:
    Recorder recorder;
    void SetUp() override {
        set_chord_listener([this](int id, ChordState state) {
            std::lock_guard lock(recorder.mutex);
            recorder.events.push_back({id, state});
            recorder.changed.notify_all();
        });
    }
    void TearDown() override {
        release_all_chords();
        set_chord_listener({});
    }
};

const auto Pressed = ChordState::Pressed;
const auto Released = ChordState::Released;

TEST_F(GlobalKeys, HoldGivesOnePressAndOneReleaseAndTheFocusNeverSeesTheKey) {
    FocusedWindow focus;
    ASSERT_EQ(grab_chord(1, chord("Space", true, true)), std::nullopt);

    xdotool("keydown ctrl shift space");
    ASSERT_TRUE(recorder.wait_for(1));
    // Held past the auto-repeat delay: repeats must not show up as presses.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    xdotool("keyup shift ctrl");  // modifiers first: the release is still reported
    xdotool("keyup space");
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.take(), (std::vector<Seen>{{1, Pressed}, {1, Released}}));
    EXPECT_EQ(focus.presses_of(XK_space), 0);

    // Without the grab the same window gets the key: the check above could fail.
    release_all_chords();
    xdotool("keydown ctrl shift space keyup space shift ctrl");
    EXPECT_TRUE(focus.wait_press(XK_space));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(GlobalKeys, WorksWithNumLockAndCapsLockOn) {
    ASSERT_EQ(grab_chord(2, chord("Space", true, true)), std::nullopt);
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        xdotool(std::string("key ") + lock);
        xdotool("keydown ctrl shift space keyup space shift ctrl");
        xdotool(std::string("key ") + lock);
        ASSERT_TRUE(recorder.wait_for(2)) << lock;
        EXPECT_EQ(recorder.take(), (std::vector<Seen>{{2, Pressed}, {2, Released}})) << lock;
    }
}

TEST_F(GlobalKeys, NothingFiresAfterReleaseAll) {
    ASSERT_EQ(grab_chord(3, chord("Space", true, true)), std::nullopt);
    ASSERT_EQ(grab_chord(4, chord("K", true, false)), std::nullopt);
    release_all_chords();
    xdotool("keydown ctrl shift space keyup space shift ctrl key ctrl+k");
    // A chord grabbed afterwards fires; had the old ones fired, they would have come first.
    ASSERT_EQ(grab_chord(5, chord("F7", false, false)), std::nullopt);
    xdotool("key F7");
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.take(), (std::vector<Seen>{{5, Pressed}, {5, Released}}));

    release_chord(5);
    ASSERT_EQ(grab_chord(6, chord("F8", false, false)), std::nullopt);
    xdotool("key F7 key F8");
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.take(), (std::vector<Seen>{{6, Pressed}, {6, Released}}));
}

TEST_F(GlobalKeys, AChordTakenByAnotherClientIsAnError) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode k = XKeysymToKeycode(other, XK_k);
    XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    EXPECT_EQ(grab_chord(7, chord("K", true, false, true)),
              std::optional<std::string>("this combination is already in use by another application"));
    // Our own lock variants were given back, the other client's grab stands, and we still work.
    xdotool("key ctrl+alt+k");
    XUngrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other));
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_EQ(grab_chord(7, chord("K", true, false, true)), std::nullopt);
    xdotool("key ctrl+alt+k");
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.take(), (std::vector<Seen>{{7, Pressed}, {7, Released}}));
}

TEST_F(GlobalKeys, RefusesUnknownKeysAndDuplicates) {
    EXPECT_EQ(grab_chord(8, chord("Hyper", false, true)), std::optional<std::string>("unknown key \"Hyper\""));
    ASSERT_EQ(grab_chord(9, chord("F9", true, false)), std::nullopt);
    KeyChord same = chord("F9", false, false);
    same.control = true;  // CommandOrControl is Control here
    EXPECT_EQ(grab_chord(10, same), std::optional<std::string>("this combination is already registered"));
}

}  // namespace
}  // namespace velmora_desktop::platform
