#pragma once
// Key combinations for the global-shortcut service, in the front end's notation: modifiers and one
// key joined by "+", e.g. "CommandOrControl+Shift+Space". Unlike the tap's matching, parts are read
// case-insensitively and the usual short forms are understood.
#include <optional>
#include <string>
#include <string_view>

#include "platform/global_keys.h"

namespace velmora_desktop::hotkey {

struct ParsedChord {
    std::optional<platform::KeyChord> chord;  // key name in its canonical spelling
    std::string error;                        // when there is no chord
};

ParsedChord parse_accelerator(std::string_view text);

}  // namespace velmora_desktop::hotkey
