#pragma once
// The decisions of typing by paste (clipboard + Ctrl+V through the desktop's remote-input portal)
// with the user's clipboard given back afterwards: pure, unit tested.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_desktop::platform::paste {

// The text as it is pasted: line breaks as "\n", other control characters left out (a Tab
// would not move the focus when pasted, but typing skips it too, so both give the same text).
std::string paste_text(std::string_view utf8);

// What to do with the user's clipboard once the paste is over.
enum class Restore {
    Saved,  // put the saved contents back
    Empty,  // the clipboard was empty before (or nothing of it could be read): empty it
    Leave,  // another program took the clipboard meanwhile (the user copied): keep theirs
};
Restore restore_action(bool had_contents, std::size_t types_read, bool ours_still_selected);

// The outcome reported for the text: nullopt when a program read the pasted text (it arrived),
// else why it did not, so that the caller puts it on the clipboard and says so.
std::optional<std::string> paste_outcome(bool keys_sent, bool read_by_a_program);

}  // namespace velmora_desktop::platform::paste
