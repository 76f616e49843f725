/*
 * Opens a keyboard for one text, waits if a pause is asked for, then enters the text; the two
 * public functions differ only in that pause.
 */
#include "typing/typing.h"

#include <chrono>
#include <thread>

#include "platform/typing.h"

namespace velmora_desktop::typing {
namespace {

std::optional<std::string> type_with_pause(const std::string& text, std::chrono::milliseconds pause) {
    platform::typing::Opened opened = platform::typing::open_keyboard();
    if (!opened.keyboard) return opened.error;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    return platform::typing::enter_text(*opened.keyboard, text);
}

}  // namespace

// The empty braces are a zero duration, so the sleep is skipped.
std::optional<std::string> type_text(const std::string& text) { return type_with_pause(text, {}); }

std::optional<std::string> type_token(const std::string& text) {
    return type_with_pause(text, std::chrono::milliseconds(5));
}

}  // namespace velmora_desktop::typing
