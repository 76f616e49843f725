#include "platform/linux/wayland/paste_plan.h"

namespace velmora_desktop::platform::paste {

std::string paste_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '\r') {
            out += '\n';
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
        } else if (c == '\n' || (c >= 0x20 && c != 0x7f)) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Restore restore_action(bool had_contents, std::size_t types_read, bool ours_still_selected) {
    if (!ours_still_selected) return Restore::Leave;
    // An owner that answers nothing (hung, or gone while we read) leaves nothing to give back:
    // a clipboard offering no type would only stall the programs that paste from it.
    return had_contents && types_read > 0 ? Restore::Saved : Restore::Empty;
}

std::optional<std::string> paste_outcome(bool keys_sent, bool read_by_a_program) {
    if (!keys_sent) return std::string("the desktop did not take the paste keys");
    if (!read_by_a_program) return std::string("no program took the pasted text (is a text field focused?)");
    return std::nullopt;
}

}  // namespace velmora_desktop::platform::paste
