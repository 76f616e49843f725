/*
 * Builds and edits the text of desktop entries and of the list of default applications, and puts
 * such text on disk atomically. exec_argument quotes a program argument and passes the result
 * through string_value, so both layers of escaping are applied. with_default_handler and
 * installed_handler scan text with the same split_lines and trim helpers, tracking which group
 * they are in. The first works on text alone and returns the new content, or none when nothing
 * should be written; the second reads an installed entry from disk. replace_file does the writing,
 * through a temporary file and a rename.
 */
#include "platform/linux/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora_desktop::platform::desktop_entry {
namespace fs = std::filesystem;
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// `text` points into the scanned content, which must outlive the lines.
struct Line {
    std::size_t begin;  // offset of the line in the text
    std::size_t end;    // offset after its line break (or the end of the text)
    std::string_view text;  // without the line break
};

// For "a\nb" the lines are {0, 2, "a"} and {2, 3, "b"}. A final line break adds no empty line, and
// a '\r' before the break stays in `text`.
std::vector<Line> split_lines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t nl = content.find('\n', at);
        std::size_t stop = nl == std::string_view::npos ? content.size() : nl;
        std::size_t next = nl == std::string_view::npos ? content.size() : nl + 1;
        lines.push_back({at, next, content.substr(at, stop - at)});
        at = next;
    }
    return lines;
}

// Reads errno, so it must run before any cleanup call that could overwrite it.
std::string errno_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// A path as one spelling: links resolved, no "." or "..", no trailing separator.
fs::path resolved_path(const fs::path& path) {
    // weakly_canonical accepts a path whose last parts do not exist; if it fails, the path is only
    // normalised as text.
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) resolved = path;
    resolved = resolved.lexically_normal();
    return resolved.has_filename() ? resolved : resolved.parent_path();
}

}  // namespace

// Two layers of escaping, in this order: first the quoting of the Exec key, then the escaping of
// string values. A '$' becomes \$ and then \\$, a single backslash ends as four, and '%' is
// doubled so that it is not read as a field code.
std::string exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    return string_value(quoted + "\"");
}

std::string string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Only a space at the very start needs escaping, as readers ignore blanks after the
            // '='; " a b" becomes "\sa b".
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += text[i];
        }
    }
    return out;
}

// The first line for the type inside the group decides. If it names desktop_id already, or a
// handler not in `replaceable`, the result is none and the user's choice stands. Without such a
// line, the entry goes directly below the first group header, or into a new group at the end.
std::optional<std::string> with_default_handler(std::string_view content, std::string_view mime_type,
                                                std::string_view desktop_id,
                                                const std::vector<std::string>& replaceable) {
    const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id);
    std::optional<std::size_t> group_end;  // where the first [Default Applications] header line ends
    bool in_defaults = false;
    for (const Line& line : split_lines(content)) {
        std::string_view text = trim(line.text);
        if (!text.empty() && text.front() == '[') {
            in_defaults = text == "[Default Applications]";
            if (in_defaults && !group_end) group_end = line.end;
            continue;
        }
        if (!in_defaults || text.empty() || text.front() == '#') continue;
        auto equals = text.find('=');
        if (equals == std::string_view::npos || trim(text.substr(0, equals)) != mime_type) continue;
        std::string_view handler = trim(text.substr(equals + 1));
        // Only one closing ';' is dropped, so a list such as "a.desktop;b.desktop;" is compared
        // whole and matches no single id; it is left alone.
        if (!handler.empty() && handler.back() == ';') handler.remove_suffix(1);
        if (handler == desktop_id ||
            std::find(replaceable.begin(), replaceable.end(), handler) == replaceable.end())
            return std::nullopt;
        // An entry of this program's that no longer serves the type: the line names the one that does.
        std::size_t length = line.text.size() - (line.text.ends_with('\r') ? 1 : 0);
        // Replaces the line without its break, so a "\r\n" ending and all the other lines keep
        // their bytes.
        return std::string(content).replace(line.begin, length, entry);
    }

    std::string out(content);
    const bool ends_open = !out.empty() && out.back() != '\n';
    if (!group_end) {
        if (ends_open) out += '\n';
        return out + "[Default Applications]\n" + entry + "\n";
    }
    // The header is the last line and has no line break, so one must come before the entry or both
    // would run together.
    if (*group_end == out.size() && ends_open) return out + "\n" + entry + "\n";
    out.insert(*group_end, entry + "\n");
    return out;
}

std::string package_entry_id(const fs::path& exe) { return exe.filename().string() + ".desktop"; }

// Finds the entry a package installed beside the program. For /usr/bin/velmora it needs /usr/share
// among data_dirs and reads /usr/share/applications/velmora.desktop. The id is returned only if
// that entry's MimeType lists the scheme; a program outside a "bin" folder gives none.
std::optional<std::string> installed_handler(const fs::path& exe, std::string_view scheme,
                                             const std::vector<fs::path>& data_dirs) {
    const fs::path program = resolved_path(exe);
    if (program.parent_path().filename() != "bin") return std::nullopt;
    const fs::path share = resolved_path(program.parent_path().parent_path() / "share");
    if (std::none_of(data_dirs.begin(), data_dirs.end(),
                     [&](const fs::path& dir) { return !dir.empty() && resolved_path(dir) == share; }))
        return std::nullopt;

    const std::string id = package_entry_id(program);
    std::ifstream in(share / "applications" / id, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    const std::string wanted = "x-scheme-handler/" + std::string(scheme);
    bool in_entry = false;
    for (const Line& line : split_lines(text)) {
        std::string_view l = trim(line.text);
        if (!l.empty() && l.front() == '[') {
            in_entry = l == "[Desktop Entry]";
            continue;
        }
        auto equals = l.find('=');
        if (!in_entry || equals == std::string_view::npos || trim(l.substr(0, equals)) != "MimeType")
            continue;
        // Takes the list apart at each ';' and compares whole items, so a scheme that merely
        // begins with the wanted one does not match. The last item may lack its ';'.
        for (std::string_view types = l.substr(equals + 1); !types.empty();) {
            auto semicolon = types.find(';');
            if (trim(types.substr(0, semicolon)) == wanted) return id;
            types = semicolon == std::string_view::npos ? std::string_view() : types.substr(semicolon + 1);
        }
    }
    return std::nullopt;
}

// Writes the complete text beside the target and renames it over, so a reader sees the old file or
// the new one, never a part.
std::optional<std::string> replace_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::path target = path;
    // A rename onto a link would replace the link itself, so the file it leads to becomes the
    // target.
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::canonical(path, ec);
        if (!ec) target = resolved;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return "cannot create " + target.parent_path().string() + ": " + ec.message();

    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        // The rename needs write permission on the folder only and would get past a read-only
        // file, hence this explicit check.
        if ((existing.st_mode & S_IWUSR) == 0) return target.string() + " is read-only; left unchanged";
        mode = existing.st_mode & 07777;
    }

    std::string temp_name = ".";  // (appended rather than "." + name: GCC 12 warns falsely on that)
    temp_name += target.filename().string();
    // mkstemp fills in the X's. The same folder keeps the rename within one file system, and the
    // suffix keeps the name from ending in ".desktop".
    temp_name += ".XXXXXX";
    std::string temp = (target.parent_path() / temp_name).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return errno_text("cannot write in", target.parent_path());
    auto fail = [&](const std::string& what) {
        std::string message = errno_text(what, temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return message;
    };
    for (std::size_t written = 0; written < text.size();) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // An interrupted write is tried again; a short one continues from `written`.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot write");
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file for the user alone, so the old file's mode, or 0644 for a new one,
    // is set here.
    if (::fchmod(fd, mode) != 0) return fail("cannot set the permissions of");
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (::fsync(fd) != 0) return fail("cannot flush");
    // Does not use `fail`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        std::string message = errno_text("cannot close", temp);
        ::unlink(temp.c_str());
        return message;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        std::string message = errno_text("cannot replace", target);
        ::unlink(temp.c_str());
        return message;
    }
    // The rename itself reaches the disk with the folder.
    if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // A failed flush of the folder is not reported, since the new content is already in place.
    return std::nullopt;
}

}  // namespace velmora_desktop::platform::desktop_entry
