// Holds the keyboard the way another program would, for the self-check's rig tests:
//   grab_helper chord COMBINATION   takes the combination (a passive grab)
//   grab_helper keyboard            takes the whole keyboard (an active grab)
// Prints "held" once it holds it, and lets go when its standard input closes.
#include <X11/Xlib.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "hotkey/accelerator.h"
#include "platform/global_keys.h"

using namespace velmora_desktop;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    Display* display = nullptr;
    if (mode == "chord" && argc > 2) {
        auto parsed = hotkey::parse_accelerator(argv[2]);
        if (!parsed.chord) return std::fprintf(stderr, "%s\n", parsed.error.c_str()), 2;
        if (auto error = platform::grab_chord(1, *parsed.chord)) return std::fprintf(stderr, "%s\n", error->c_str()), 1;
    } else if (mode == "keyboard") {
        display = XOpenDisplay(nullptr);
        if (!display) return std::fprintf(stderr, "cannot open the X display\n"), 1;
        if (XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
            GrabSuccess)
            return std::fprintf(stderr, "keyboard grab refused\n"), 1;
        XSync(display, False);
    } else {
        return std::fprintf(stderr, "usage: grab_helper chord COMBINATION | keyboard\n"), 2;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    platform::release_all_chords();
    if (display) XCloseDisplay(display);
    return 0;
}
