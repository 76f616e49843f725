#pragma once
// Desktop entry and mimeapps.list text (freedesktop.org formats), the installed entry of a
// program, and the safe replacement of a user's file. Pure text functions apart from
// installed_handler and replace_file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_desktop::platform::desktop_entry {

// One argument of an Exec value: double-quoted, with `"`, `` ` ``, `$` and `\` escaped for the
// quoting rule, then every backslash escaped again for the string-value rule (so a literal
// backslash becomes four), `%` doubled (it starts field codes) and line breaks and tabs written
// as \n, \r, \t.
std::string exec_argument(std::string_view argument);

// A string value (TryExec, Name): backslashes, line breaks and tabs escaped, a leading space as \s.
std::string string_value(std::string_view text);

// `content` (a mimeapps.list) with `mime_type=desktop_id` added to its [Default Applications]
// group, the group created when missing; std::nullopt when that group already names a handler
// for the type (the user's choice is kept) unless the handler named is one of `replaceable`
// (entries this program itself wrote or installed), which is then replaced in place. Any layout
// is accepted: empty, without a final line break, with other groups, comments or CR LF line ends.
std::optional<std::string> with_default_handler(std::string_view content, std::string_view mime_type,
                                                std::string_view desktop_id,
                                                const std::vector<std::string>& replaceable = {});

// The desktop id of the entry a package installed for the program at `exe` when it hands links
// of `scheme` to it: `<prefix>/share/applications/<name>.desktop` beside `<prefix>/bin/<name>`,
// in one of the folders desktops read entries from (`data_dirs`, as $XDG_DATA_DIRS lists them),
// with x-scheme-handler/<scheme> among its MimeType values. std::nullopt otherwise (a build tree,
// a copy somewhere else, an entry desktops would not see).
std::optional<std::string> installed_handler(const std::filesystem::path& exe, std::string_view scheme,
                                             const std::vector<std::filesystem::path>& data_dirs);

// The desktop id a package gives the entry of the program at `exe` (its file name + ".desktop").
std::string package_entry_id(const std::filesystem::path& exe);

// Replaces `path` with `text` so that a reader (or a crash) sees the old file or the new one,
// never a mix: a temporary file in the same folder, flushed to disk, renamed over the original.
// The original's permissions are kept, a symbolic link is followed, and a file without write
// permission for its owner is left alone. Returns the failure text, if any.
std::optional<std::string> replace_file(const std::filesystem::path& path, const std::string& text);

}  // namespace velmora_desktop::platform::desktop_entry
