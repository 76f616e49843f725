/*
 * Turns "+"-joined text into a key chord with a canonical key name, or into an error that quotes
 * the input. parse_accelerator walks the parts from left to right, trimming and upper-casing each;
 * parts before the last go to apply_modifier and the last goes to key_name. The first part that
 * does not fit ends the parse, and the half-filled chord is dropped.
 */
#include "hotkey/accelerator.h"

#include <array>
#include <cctype>
#include <utility>

namespace velmora_desktop::hotkey {
namespace {

using Alias = std::pair<std::string_view, std::string_view>;

// Named keys, by upper-case spelling -> canonical name.
constexpr std::array<Alias, 35> kKeyNames{{
    {"SPACE", "Space"},         {"ENTER", "Enter"},           {"RETURN", "Enter"},
    {"TAB", "Tab"},             {"ESCAPE", "Escape"},         {"ESC", "Escape"},
    {"BACKSPACE", "Backspace"}, {"DELETE", "Delete"},         {"INSERT", "Insert"},
    {"HOME", "Home"},           {"END", "End"},               {"PAGEUP", "PageUp"},
    {"PAGEDOWN", "PageDown"},   {"UP", "Up"},                 {"DOWN", "Down"},
    {"LEFT", "Left"},           {"RIGHT", "Right"},           {"ARROWUP", "Up"},
    {"ARROWDOWN", "Down"},      {"ARROWLEFT", "Left"},        {"ARROWRIGHT", "Right"},
    {"SEMICOLON", "Semicolon"}, {"EQUAL", "Equal"},           {"COMMA", "Comma"},
    {"MINUS", "Minus"},         {"PERIOD", "Period"},         {"SLASH", "Slash"},
    {"BACKQUOTE", "Backquote"}, {"BRACKETLEFT", "BracketLeft"}, {"BACKSLASH", "Backslash"},
    {"BRACKETRIGHT", "BracketRight"}, {"QUOTE", "Quote"},     {"PRINTSCREEN", "PrintScreen"},
    {"PAUSE", "Pause"},         {"CAPSLOCK", "CapsLock"},
}};

std::string upper(std::string_view s) {
    std::string u(s);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The result is a view into the caller's text, not a copy. Spaces alone are removed; a tab stays
// and makes the part unknown.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Sets the modifier a part names; false when it names none.
bool apply_modifier(const std::string& part, platform::KeyChord& chord) {
    // Expects the part in upper case. Naming a modifier twice changes nothing: "Ctrl+Control+A"
    // gives the same chord as "Ctrl+A".
    if (part == "COMMANDORCONTROL" || part == "CMDORCTRL" || part == "COMMANDORCTRL" || part == "CMDORCONTROL")
        chord.primary = true;
    else if (part == "COMMAND" || part == "CMD" || part == "SUPER" || part == "META")
        chord.super = true;
    else if (part == "CONTROL" || part == "CTRL")
        chord.control = true;
    else if (part == "SHIFT")
        chord.shift = true;
    else if (part == "ALT" || part == "OPTION")
        chord.alt = true;
    else
        return false;
    return true;
}

// Expects the part in upper case, as the table's spellings are. A lone "F" is taken as the letter
// by the first test, so the function-key branch starts at two characters.
std::optional<std::string> key_name(const std::string& part) {
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) return part;
    // "F12" is read as 1, then 1 * 10 + 2 = 12, and accepted. "F25" yields 25 and is refused,
    // while "F05" skips this branch and finds no entry in the table.
    if (part.size() >= 2 && part.size() <= 3 && part[0] == 'F' && part[1] != '0') {
        int n = 0;
        for (char c : part.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24) return part;
        return std::nullopt;
    }
    for (const auto& [spelling, name] : kKeyNames)
        if (spelling == part) return std::string(name);
    return std::nullopt;
}

}  // namespace

ParsedChord parse_accelerator(std::string_view text) {
    const std::string quoted = "invalid shortcut \"" + std::string(text) + "\": ";
    platform::KeyChord chord;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        bool last = plus == std::string_view::npos;
        std::string_view raw = trim(text.substr(start, last ? plus : plus - start));
        // "Ctrl++A" has an empty part between the signs, while "Ctrl+" and an empty text end
        // without a key. As "+" is the separator, it cannot itself be named as the key.
        if (raw.empty()) return {std::nullopt, quoted + (last ? "no key" : "empty part")};
        std::string part = upper(raw);
        if (last) {
            auto name = key_name(part);
            if (!name) {
                // Here apply_modifier serves as a test: for "Ctrl+Shift" the last part is a known
                // modifier, so the message is "no key" rather than "unknown key". Its change to
                // the chord is discarded.
                if (apply_modifier(part, chord)) return {std::nullopt, quoted + "no key"};
                return {std::nullopt, quoted + "unknown key \"" + std::string(raw) + "\""};
            }
            chord.key = *name;
            return {chord, {}};
        }
        if (!apply_modifier(part, chord))
            return {std::nullopt, quoted + "unknown modifier \"" + std::string(raw) + "\""};
        start = plus + 1;
    }
}

}  // namespace velmora_desktop::hotkey
