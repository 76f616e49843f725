// The KDE tier's window on the platform layer, for tests/wayland/kde_tier.py:
//   velmora_platform_probe keys SHORTCUT   registers the shortcut; prints "ready" (or "error: ..."),
//                                          then "pressed" / "released" as they come, and
//                                          "mode: off (WHY)" / "mode: on" when hold to talk stops
//                                          or comes back; ends at EOF
//   velmora_platform_probe type FILE [N]   types the file's text (N times, one text each) into the
//                                          focused window; prints "typed" or "error: ...", then
//                                          stays until EOF; on stderr "entered in MS ms" per text
//   velmora_platform_probe hold CODE...    presses the Linux key codes through a RemoteDesktop portal
//                                          session of its own (as the user's keyboard would reach
//                                          the compositor), prints "down", lets them go at a line
//                                          "up" (or EOF), prints "up" and ends
//   velmora_platform_probe own TYPE=FILE.. offers the files as the clipboard's types (the user's
//                                          clipboard) and serves them until EOF
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "hotkey/accelerator.h"
#include "platform/global_keys.h"
#include "platform/linux/wayland/clipboard_control.h"
#include "platform/linux/wayland/remote_desktop.h"
#include "platform/session.h"
#include "platform/typing.h"

using namespace velmora_desktop;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void wait_for_eof() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: velmora_platform_probe keys SHORTCUT | type FILE [N] | hold CODE... | own "
                     "TYPE=FILE...\n";
        return 2;
    }
    log::init();
    const std::string what = argv[1];
    std::cerr << platform::session::current().line << "\n";
    if (what == "keys") {
        auto parsed = hotkey::parse_accelerator(argv[2]);
        if (!parsed.chord) {
            std::cout << "error: " << parsed.error << std::endl;
            return 1;
        }
        platform::set_chord_listener([](int, platform::ChordState state) {
            std::cout << (state == platform::ChordState::Pressed ? "pressed" : "released") << std::endl;
        });
        platform::session::on_hold_to_talk_change([](const platform::session::Capabilities& can) {
            std::cout << (can.hold_to_talk ? "mode: on" : "mode: off (" + can.hold_to_talk_problem + ")")
                      << std::endl;
        });
        if (auto error = platform::grab_chord(1, *parsed.chord)) {
            std::cout << "error: " << *error << std::endl;
            return 1;
        }
        const auto can = platform::session::capabilities();
        if (!can.hold_to_talk) {
            std::cout << "error: " << can.hold_to_talk_problem << std::endl;
            return 1;
        }
        std::cout << "ready" << std::endl;
        wait_for_eof();
        platform::release_all_chords();
        return 0;
    }
    if (what == "type") {
        auto opened = platform::typing::open_keyboard();
        if (!opened.keyboard) {
            std::cout << "error: " << opened.error << std::endl;
            return 1;
        }
        const std::string text = read_file(argv[2]);
        const int times = argc > 3 ? std::atoi(argv[3]) : 1;
        for (int i = 0; i < times; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (auto error = platform::typing::enter_text(*opened.keyboard, text)) {
                std::cout << "error: " << *error << std::endl;
                wait_for_eof();
                return 1;
            }
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            std::cerr << "entered in " << took.count() << " ms" << std::endl;
        }
        std::cout << "typed" << std::endl;
        wait_for_eof();  // the user's clipboard, given back, is served from this process
        return 0;
    }
    if (what == "hold") {
        std::vector<std::pair<int, bool>> down, up;
        for (int i = 2; i < argc; ++i) {
            down.emplace_back(std::atoi(argv[i]), true);
            up.insert(up.begin(), {std::atoi(argv[i]), false});
        }
        if (auto error = platform::remote_desktop::keys(down)) {
            std::cout << "error: " << *error << std::endl;
            return 1;
        }
        std::cout << "down" << std::endl;
        std::string line;
        while (std::getline(std::cin, line) && line != "up") {
        }
        if (auto error = platform::remote_desktop::keys(up)) {
            std::cout << "error: " << *error << std::endl;
            return 1;
        }
        std::cout << "up" << std::endl;
        return 0;
    }
    if (what == "own") {
        platform::clipboard_control::Contents contents;
        contents.present = true;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            const auto eq = arg.rfind('=');
            if (eq == std::string::npos) return 2;
            contents.items.push_back({arg.substr(0, eq), read_file(arg.substr(eq + 1))});
        }
        std::string error;
        if (platform::clipboard_control::offer(contents, error) == 0) {
            std::cout << "error: " << error << std::endl;
            return 1;
        }
        std::cout << "ready" << std::endl;
        wait_for_eof();
        return 0;
    }
    return 2;
}
