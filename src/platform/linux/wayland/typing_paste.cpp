#include "platform/linux/wayland/typing_paste.h"

#include <chrono>
#include <mutex>

#include "base/log.h"
#include "platform/linux/typing_plan.h"
#include "platform/linux/wayland/clipboard_control.h"
#include "platform/linux/wayland/compositor_keymap.h"
#include "platform/linux/wayland/layout_keys.h"
#include "platform/linux/wayland/paste_plan.h"
#include "platform/linux/wayland/remote_desktop.h"

namespace velmora_desktop::platform::typing::paste {
namespace {

using namespace std::chrono_literals;
using platform::paste::Restore;

// Linux input key codes (linux/input-event-codes.h).
constexpr int kLeftCtrl = 29;
constexpr int kV = 47;
// How long a program may take to ask for the pasted text after the keys.
constexpr auto kReadWait = 1500ms;
// A clipboard manager (Klipper) reads new contents as soon as they are offered. Its read must not
// be taken for the paste's, or the user's contents would come back before the paste happened: the
// keys wait until the new contents have gone unread this long (at most kManagerLimit).
constexpr auto kManagerQuiet = 40ms;
constexpr auto kManagerLimit = 250ms;

std::mutex mutex;

// The text as key strokes in the user's layout; nullopt where it must be pasted.
std::optional<layout::Strokes> strokes_in_layout(const std::string& text) {
    std::string error;
    const compositor_keymap::Keymap keymap = compositor_keymap::current(error);
    if (!keymap) {
        static std::once_flag said;
        std::call_once(said, [&] { log::core().info("typing: every text is pasted: {}", error); });
        return std::nullopt;
    }
    return layout::strokes_for(keymap.get(), typing::x11::keysyms_for_text(text));
}

}  // namespace

std::optional<std::string> open() {
    std::lock_guard lock(mutex);
    if (auto error = clipboard_control::open()) return error;
    return remote_desktop::open();
}

std::optional<std::string> enter_text(std::string_view utf8) {
    const std::string text = platform::paste::paste_text(utf8);
    if (text.empty()) return std::nullopt;
    std::lock_guard lock(mutex);
    if (auto error = remote_desktop::open()) return error;

    if (const auto strokes = strokes_in_layout(text)) {
        if (auto refused = remote_desktop::keys(*strokes)) return "the desktop refused the keys: " + *refused;
        return std::nullopt;
    }

    std::string error;
    const clipboard_control::Contents previous = clipboard_control::snapshot(error);
    if (!error.empty()) log::core().warn("paste: the clipboard could not be read to keep it: {}", error);

    clipboard_control::Contents ours;
    ours.present = true;
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"})
        ours.items.push_back({type, text});
    const uint64_t source = clipboard_control::offer(ours, error);
    if (source == 0) return "cannot put the text on the clipboard: " + error;
    // Only a read after the keys is the paste.
    unsigned before = clipboard_control::reads(source);
    const auto offered = std::chrono::steady_clock::now();
    while (clipboard_control::wait_for_read(source, before, kManagerQuiet) &&
           std::chrono::steady_clock::now() - offered < kManagerLimit)
        before = clipboard_control::reads(source);
    before = clipboard_control::reads(source);
    const auto started = std::chrono::steady_clock::now();
    const auto sent = remote_desktop::keys({{kLeftCtrl, true}, {kV, true}, {kV, false}, {kLeftCtrl, false}});
    const bool read = !sent && clipboard_control::wait_for_read(source, before, kReadWait);

    switch (platform::paste::restore_action(previous.present, previous.items.size(),
                                            clipboard_control::still_selected(source))) {
        case Restore::Saved:
        case Restore::Empty:
            if (clipboard_control::offer(previous.items.empty() ? clipboard_control::Contents{} : previous,
                                         error) == 0)
                log::core().warn("paste: the previous clipboard could not be put back: {}", error);
            else
                log::core().info("paste: the previous clipboard is back {} ms after the paste keys",
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
            break;
        case Restore::Leave:
            break;
    }
    if (sent) return "the desktop refused the paste keys: " + *sent;
    return platform::paste::paste_outcome(true, read);
}

}  // namespace velmora_desktop::platform::typing::paste
