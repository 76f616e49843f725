#include "platform/linux/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora_desktop::platform::desktop_entry {
namespace fs = std::filesystem;
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct Line {
    std::size_t begin;  // offset of the line in the text
    std::size_t end;    // offset after its line break (or the end of the text)
    std::string_view text;  // without the line break
};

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

std::string errno_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::string exec_argument(std::string_view argument) {
    std::string quoted;
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string out = "\"";
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::optional<std::string> with_default_handler(std::string_view content, std::string_view mime_type,
                                                std::string_view desktop_id) {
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
        if (equals != std::string_view::npos && trim(text.substr(0, equals)) == mime_type) return std::nullopt;
    }

    std::string out(content);
    const bool ends_open = !out.empty() && out.back() != '\n';
    if (!group_end) {
        if (ends_open) out += '\n';
        return out + "[Default Applications]\n" + entry + "\n";
    }
    if (*group_end == out.size() && ends_open) return out + "\n" + entry + "\n";
    out.insert(*group_end, entry + "\n");
    return out;
}

std::optional<std::string> replace_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::canonical(path, ec);
        if (!ec) target = resolved;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return "cannot create " + target.parent_path().string() + ": " + ec.message();

    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if ((existing.st_mode & S_IWUSR) == 0) return target.string() + " is read-only; left unchanged";
        mode = existing.st_mode & 07777;
    }

    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot write");
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail("cannot set the permissions of");
    if (::fsync(fd) != 0) return fail("cannot flush");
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
    return std::nullopt;
}

}  // namespace velmora_desktop::platform::desktop_entry
