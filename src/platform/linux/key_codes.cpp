/*
 * Serves as the dictionary between shortcut key names, X keysyms and macOS key codes or modifier
 * flags. A shortcut's name goes through keysym_of to a keysym, while key_source.cpp looks up the
 * first-level keysym of a raw key event and passes it to mac_key_code and modifier_flag. The
 * keysym is thus the meeting point of both paths. The functions only read constant tables and keep
 * no state, so they need no set-up and no order of calls.
 */
#include "platform/linux/key_codes.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "platform/key_source.h"

namespace velmora_desktop::platform::x11 {
namespace {

// kVK_ANSI_A ... kVK_ANSI_Z, indexed by letter.
constexpr std::int64_t kLetters[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                       45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
// kVK_ANSI_0 ... kVK_ANSI_9, indexed by digit.
constexpr std::int64_t kDigits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
// kVK_F1 ... kVK_F20.
constexpr std::int64_t kFunctionKeys[20] = {122, 120, 99, 118, 96, 97,  98,  100, 101, 109,
                                            103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

using Named = std::pair<std::string_view, unsigned long>;
// Names match exactly, including case. The array size has to grow with the list: too small a
// number fails to compile, while too large a one silently adds entries with an empty name.
constexpr std::array<Named, 29> kNamedKeysyms{{
    {"Space", XK_space},         {"Enter", XK_Return},         {"Tab", XK_Tab},
    {"Escape", XK_Escape},       {"Backspace", XK_BackSpace},  {"Delete", XK_Delete},
    {"Insert", XK_Insert},       {"Home", XK_Home},            {"End", XK_End},
    {"PageUp", XK_Page_Up},      {"PageDown", XK_Page_Down},   {"Up", XK_Up},
    {"Down", XK_Down},           {"Left", XK_Left},            {"Right", XK_Right},
    {"Semicolon", XK_semicolon}, {"Equal", XK_equal},          {"Comma", XK_comma},
    {"Minus", XK_minus},         {"Period", XK_period},        {"Slash", XK_slash},
    {"Backquote", XK_grave},     {"BracketLeft", XK_bracketleft}, {"Backslash", XK_backslash},
    {"BracketRight", XK_bracketright}, {"Quote", XK_apostrophe}, {"PrintScreen", XK_Print},
    {"Pause", XK_Pause},         {"CapsLock", XK_Caps_Lock},
}};

}  // namespace

unsigned long keysym_of(std::string_view name) {
    // Capital names give the lower-case keysym, because an unshifted letter key produces that one:
    // "K" is XK_a + 10, which is XK_k. A lower-case "k" is not a valid name and ends as NoSymbol.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return XK_a + static_cast<unsigned long>(name[0] - 'A');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return XK_0 + static_cast<unsigned long>(name[0] - '0');
    // A lone "F" has been taken as a letter above, so at least one digit follows here. "F12"
    // builds n = 1, then 1 * 10 + 2 = 12.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        unsigned n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') return NoSymbol;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        // "F0" and "F25" are refused. F21 to F24 have a keysym, but mac_key_code has no code for
        // them and answers kUnknownKeyCode.
        return n >= 1 && n <= 24 ? XK_F1 + n - 1 : NoSymbol;
    }
    for (const auto& [key, sym] : kNamedKeysyms)
        if (key == name) return sym;
    return NoSymbol;
}

std::int64_t mac_key_code(unsigned long keysym) {
    // The range checks guard the table index: XK_k - XK_a is 10, and kLetters[10] is 40. Both
    // cases of a letter share one entry, since the code belongs to the key and not to the
    // character.
    if (keysym >= XK_a && keysym <= XK_z) return kLetters[keysym - XK_a];
    if (keysym >= XK_A && keysym <= XK_Z) return kLetters[keysym - XK_A];
    if (keysym >= XK_0 && keysym <= XK_9) return kDigits[keysym - XK_0];
    if (keysym >= XK_F1 && keysym <= XK_F20) return kFunctionKeys[keysym - XK_F1];
    switch (keysym) {
        case XK_space: return 49;
        case XK_Return: return 36;
        case XK_KP_Enter: return 76;
        // Shift+Tab commonly produces XK_ISO_Left_Tab, which is still the same physical key.
        case XK_Tab: case XK_ISO_Left_Tab: return 48;
        case XK_Escape: return 53;
        case XK_BackSpace: return 51;
        case XK_Delete: return 117;  // kVK_ForwardDelete
        case XK_Left: return 123;
        case XK_Right: return 124;
        case XK_Down: return 125;
        case XK_Up: return 126;
        case XK_Home: return 115;
        case XK_End: return 119;
        case XK_Page_Up: return 116;
        case XK_Page_Down: return 121;
        case XK_Help: case XK_Insert: return 114;
        case XK_minus: return 27;
        case XK_equal: return 24;
        case XK_bracketleft: return 33;
        case XK_bracketright: return 30;
        case XK_backslash: return 42;
        case XK_semicolon: return 41;
        case XK_apostrophe: return 39;
        case XK_grave: return 50;
        case XK_comma: return 43;
        case XK_period: return 47;
        case XK_slash: return 44;
        case XK_Shift_L: return 56;
        case XK_Shift_R: return 60;
        case XK_Control_L: return 59;
        case XK_Control_R: return 62;
        case XK_Alt_L: case XK_Meta_L: return 58;
        case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return 61;
        case XK_Super_L: return 55;
        case XK_Super_R: return 54;
        case XK_Caps_Lock: return 57;
        default: return kUnknownKeyCode;
    }
}

// The zero result doubles as the test for "not a modifier" in translate(), which then reports an
// ordinary key-down or key-up. Left and right keys share a flag, so the caller must check whether
// the other one is still down before clearing it.
std::uint64_t modifier_flag(unsigned long keysym) {
    switch (keysym) {
        case XK_Shift_L: case XK_Shift_R: return kCGEventFlagMaskShift;
        case XK_Control_L: case XK_Control_R: return kCGEventFlagMaskControl;
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: case XK_ISO_Level3_Shift:
            return kCGEventFlagMaskAlternate;
        case XK_Super_L: case XK_Super_R: return kCGEventFlagMaskCommand;
        case XK_Caps_Lock: return kCGEventFlagMaskAlphaShift;
        default: return 0;
    }
}

}  // namespace velmora_desktop::platform::x11
