#pragma once
// Key combinations as the tap matches them: "+"-separated parts, the last one the key, matched
// case-sensitively against macOS virtual key codes.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora_desktop::hotkey {

struct Combination {
    std::int64_t keycode = 0;
    bool command_or_control = false;  // "CommandOrControl", "Command" or "Control" named
    bool shift = false;
    bool alt = false;
};

// The virtual key code of a key part ("A", "7", "Space", "F5", ...); none for any other part.
std::optional<std::int64_t> key_code_of(std::string_view part);

// None when the key part is unknown: such a combination never fires.
std::optional<Combination> parse_combination(std::string_view shortcut);

// Every named modifier is held (Command or Control both satisfy any of the three names); modifiers
// held but not named do not matter.
bool modifiers_match(const Combination& combination, std::uint64_t flags);

}  // namespace velmora_desktop::hotkey
