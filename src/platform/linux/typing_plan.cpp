#include "platform/linux/typing_plan.h"

#include <fmt/format.h>

#include <unordered_map>

namespace velmora_desktop::platform::typing::x11 {
namespace {

constexpr Sym kReturn = 0xff0d;
constexpr char32_t kReplacement = 0xfffd;

// Decodes one UTF-8 sequence at `i`; invalid or truncated sequences give U+FFFD for one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

// A line break is part of dictated text, so it presses Return. Every other control character,
// Tab included, is skipped: in most applications Tab moves the focus instead of entering text,
// so text from the service could otherwise carry the rest of the dictation (and a following
// Return) into another field or onto a button. Speech never produces a tab.
Sym keysym_for(char32_t cp) {
    if (cp == '\n' || cp == '\r') return kReturn;
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
    if (cp <= 0xff) return cp;  // Latin-1 keysyms equal their code points
    return 0x01000000u | cp;
}

}  // namespace

std::vector<Sym> keysyms_for_text(std::string_view utf8) {
    std::vector<Sym> out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = next_code_point(utf8, i);
        if (cp == '\r' && i < utf8.size() && utf8[i] == '\n') continue;  // CR LF: the LF types it
        if (Sym sym = keysym_for(cp)) out.push_back(sym);
    }
    return out;
}

Plan plan_typing(const Keymap& keymap, const std::vector<Sym>& keysyms) {
    Plan plan;
    const int per = keymap.per_keycode;
    const int count = per > 0 ? static_cast<int>(keymap.syms.size()) / per : 0;

    // Where the layout already has each keysym on level 1 or 2 (level 1 wins).
    std::unordered_map<Sym, Stroke> on_layout;
    std::vector<unsigned> spares;
    for (int level = 0; level < std::min(per, 2); ++level) {
        for (int k = 0; k < count; ++k) {
            const Sym sym = keymap.syms[k * per + level];
            if (sym != 0) on_layout.try_emplace(sym, Stroke{unsigned(keymap.min_keycode + k), level == 1});
        }
    }
    for (int k = 0; k < count; ++k) {
        bool empty = true;
        for (int level = 0; level < per && empty; ++level) empty = keymap.syms[k * per + level] == 0;
        const bool busy = k < static_cast<int>(keymap.busy.size()) && keymap.busy[k];
        if (empty && !busy) spares.push_back(keymap.min_keycode + k);
    }

    Batch batch;
    std::unordered_map<Sym, unsigned> assigned;
    for (Sym sym : keysyms) {
        if (auto it = on_layout.find(sym); it != on_layout.end()) {
            batch.strokes.push_back(it->second);
            continue;
        }
        if (auto it = assigned.find(sym); it != assigned.end()) {
            batch.strokes.push_back({it->second, false});
            continue;
        }
        if (spares.empty()) {
            plan.error = fmt::format("No free key code to type the character with keysym 0x{:x}", sym);
            return plan;
        }
        if (assigned.size() == spares.size()) {
            plan.batches.push_back(std::move(batch));
            batch = {};
            assigned.clear();
        }
        const unsigned keycode = spares[assigned.size()];
        assigned.emplace(sym, keycode);
        batch.remap.emplace_back(keycode, sym);
        batch.strokes.push_back({keycode, false});
    }
    if (!batch.strokes.empty()) plan.batches.push_back(std::move(batch));
    return plan;
}

}  // namespace velmora_desktop::platform::typing::x11
