/*
 * Translates a shortcut's text into a virtual key code and modifier flags, and tests those flags
 * against an event's. parse_combination splits at "+" and hands the last part to key_code_of,
 * whose failure makes the whole shortcut none. Parts are neither trimmed nor changed in case, so
 * "space" is not "Space".
 */
#include "hotkey/combination.h"

#include <array>
#include <utility>

#include "platform/key_source.h"

namespace velmora_desktop::hotkey {
namespace {

using Entry = std::pair<std::string_view, std::int64_t>;

constexpr std::array<Entry, 11> kNamedKeys{{
    {"Space", 49}, {"Enter", 36}, {"Return", 36}, {"Tab", 48}, {"Escape", 53}, {"Delete", 51},
    {"Backspace", 51}, {"Up", 126}, {"Down", 125}, {"Left", 123}, {"Right", 124},
}};

// kVK_ANSI_A ... kVK_ANSI_Z and kVK_ANSI_0 ... kVK_ANSI_9.
constexpr std::int64_t kLetters[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                       45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
// Indexed by the digit's value, not in order of code: "7" gives kDigits[7], which is 26.
constexpr std::int64_t kDigits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
constexpr std::int64_t kFunctionKeys[12] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};

}  // namespace

// The optional matters because 0 is a real code here: "A" maps to kLetters[0], which is 0, so 0
// cannot mean "no key".
std::optional<std::int64_t> key_code_of(std::string_view part) {
    if (part.size() == 1) {
        char c = part[0];
        if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
        if (c >= '0' && c <= '9') return kDigits[c - '0'];
        return std::nullopt;
    }
    if (part.size() >= 2 && part.size() <= 3 && part[0] == 'F') {  // F1-F12; an empty part is no key
        int n = 0;
        for (char c : part.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            // The length test above leaves at most two digits, so n stays at or below 99 and
            // cannot overflow.
            n = n * 10 + (c - '0');
        }
        // The leading-zero test refuses "F05", which would otherwise read as 5. For "F5" the index
        // is 4, giving 96.
        if (part[1] == '0' || n < 1 || n > 12) return std::nullopt;
        return kFunctionKeys[n - 1];
    }
    for (const auto& [name, code] : kNamedKeys)
        if (name == part) return code;
    return std::nullopt;
}

std::optional<Combination> parse_combination(std::string_view shortcut) {
    Combination combination;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = shortcut.find('+', start);
        std::string_view part = shortcut.substr(start, plus == std::string_view::npos ? plus : plus - start);
        if (plus == std::string_view::npos) {
            auto code = key_code_of(part);
            // Covers an empty shortcut and one that ends in "+", since both leave an empty last
            // part.
            if (!code) return std::nullopt;
            combination.keycode = *code;
            return combination;
        }
        if (part == "CommandOrControl" || part == "Command" || part == "Control")
            combination.command_or_control = true;
        else if (part == "Shift")
            combination.shift = true;
        else if (part == "Alt")
            combination.alt = true;
        start = plus + 1;
    }
}

bool modifiers_match(const Combination& combination, std::uint64_t flags) {
    using namespace platform;
    // The two masks are joined, so one of the bits is enough: "Command+A" also matches when
    // Control is held.
    if (combination.command_or_control && !(flags & (kCGEventFlagMaskCommand | kCGEventFlagMaskControl)))
        return false;
    if (combination.shift && !(flags & kCGEventFlagMaskShift)) return false;
    if (combination.alt && !(flags & kCGEventFlagMaskAlternate)) return false;
    return true;
}

}  // namespace velmora_desktop::hotkey
