// The user's data folder per the XDG base directories, and private writes through POSIX calls.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace velmora_desktop::platform {
namespace fs = std::filesystem;
namespace {

// Takes the code as a parameter so that a caller can pass an errno saved before its cleanup calls.
std::string os_error(const std::string& what, int code) { return what + ": " + std::strerror(code); }

// Writes all of `data`, retrying short writes and interruptions.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // An interrupted write has stored nothing, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // After 4 of 10 bytes, the next round writes the remaining 6 from data + 4.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string temporary_name(const fs::path& path) {
    std::random_device random;
    // For notes.txt and the number 71 this gives .notes.txt.71.part.
    return "." + path.filename().string() + "." + std::to_string(random()) + ".part";
}

}  // namespace

std::optional<fs::path> user_data_folder() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return fs::path(data) / "velmora";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / ".local" / "share" / "velmora";
    return std::nullopt;
}

std::optional<std::string> make_private_folder(const fs::path& folder) {
    std::error_code ec;
    // An existing folder is no error here, so the permissions below are tightened on old folders
    // too; parents created on the way keep their default mode.
    fs::create_directories(folder, ec);
    if (ec) return "cannot create " + folder.string() + ": " + ec.message();
    if (!fs::is_directory(folder, ec)) return folder.string() + " is not a folder";
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return "cannot restrict " + folder.string() + ": " + ec.message();
    return std::nullopt;
}

std::optional<std::string> write_private_file(const fs::path& path, const std::uint8_t* data,
                                              std::size_t size) {
    // The same folder keeps both names on one file system, which rename requires.
    const fs::path temporary = path.parent_path() / temporary_name(path);
    // O_EXCL makes a name collision fail instead of reusing a file, and mode 0600 applies from
    // creation, so other users never get a moment to open it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return os_error("cannot create " + temporary.string(), errno);
    const bool written = write_all(fd, data, size);
    const int write_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        return os_error("cannot write " + temporary.string(), written ? errno : write_errno);
    }
    // Replaces an existing file in one step, leaving the new one with the temporary's mode.
    // Nothing is synced here; surviving a power loss takes flush_to_disk afterwards.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int rename_errno = errno;
        ::unlink(temporary.c_str());
        return os_error("cannot rename to " + path.string(), rename_errno);
    }
    return std::nullopt;
}

std::optional<std::string> flush_to_disk(const fs::path& file) {
    // The file's contents go first, then the folder, whose sync makes the name itself durable. A
    // bare file name has an empty parent path, which open rejects, so `file` needs a folder part.
    for (const fs::path& p : {file, file.parent_path()}) {
        // Read-only because a folder cannot be opened for writing; fsync accepts such a
        // descriptor.
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return os_error("cannot open " + p.string(), errno);
        const bool flushed = ::fsync(fd) == 0;
        const int flush_errno = errno;
        ::close(fd);
        if (!flushed) return os_error("cannot flush " + p.string(), flush_errno);
    }
    return std::nullopt;
}

}  // namespace velmora_desktop::platform
