#pragma once
// The user's side of the keyboard in desktop tests, kept apart from Qt and GoogleTest because
// Xlib's macros (None, Status, Bool) clash with both.
namespace velmora_desktop::testing {

// Presses or releases the left Shift key as the user would. False without a display.
bool set_shift(bool down);

// Whether the X server sees the left Shift key held.
bool shift_held();

// Whether any key code of the current mapping carries this keysym.
bool keysym_mapped(unsigned long keysym);

// Grabs the X server from a connection of its own until the object goes (a screen locker does
// this); no request of any other client is handled meanwhile.
class ServerGrab {
public:
    ServerGrab();
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;
    bool held() const { return display_ != nullptr; }

private:
    void* display_ = nullptr;
};

// Watches the key presses that reach one window, on a connection of its own. Reading events takes
// no request, so it sees them even while another client holds the server, when a toolkit's own
// event loop may be stuck on a request of its own.
class KeyWatch {
public:
    explicit KeyWatch(unsigned long window);
    ~KeyWatch();
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;
    bool watching() const { return display_ != nullptr; }

    // Whether a key press reaches the window within `timeout_ms`.
    bool key_pressed_within(int timeout_ms);

private:
    void* display_ = nullptr;
};

}  // namespace velmora_desktop::testing
