#include "mailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "crypto.h"
#include "log.h"

namespace velmora_server {
namespace {

std::string safe_part(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 200)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '@' || c == '.' || c == '_' || c == '+' || c == '-';
        out += ok ? c : '_';
    }
    return out;
}

std::string subject_for(const std::string& purpose) {
    return purpose == "reset-password" ? "Your Velmora password reset code"
                                       : "Your Velmora verification code";
}

}  // namespace

std::string outbox_file_name(const std::string& time_stamp, const std::string& to,
                             const std::string& purpose) {
    std::string stamp;
    for (char c : time_stamp)
        if (c != ':' && c != '-') stamp += c;  // 20261215T123456.789Z
    return stamp + "-" + safe_part(to) + "-" + safe_part(purpose) + ".txt";
}

namespace {

// Time stamp of `ms` since the epoch as the outbox writes it: 2026-12-15T12:34:56.789Z.
std::string stamp_of(std::int64_t ms) {
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
    std::string text = iso_time(ms / 1000);
    text.pop_back();  // the "Z"
    return text + millis;
}

// Writes the message under the first free name from now on: two messages for one address and
// purpose in the same millisecond take consecutive milliseconds instead of one replacing the
// other. Returns "" or an error text; `name` gets the file name.
std::string write_message(const std::string& outbox_dir, const std::string& to, const std::string& purpose,
                          const std::string& body, std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(outbox_dir, ec);
    if (ec) return "Cannot create outbox " + outbox_dir + ": " + ec.message();
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    // Written under a temporary name and linked to its final one, so a reader never sees half a
    // message and an existing message is never replaced.
    const std::string temp_path = outbox_dir + "/." + outbox_file_name(stamp_of(now_ms), to, purpose) + "." +
                                  std::to_string(::getpid()) + "." +
                                  std::to_string(std::hash<std::string>{}(body)) + ".tmp";
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "Cannot write " + temp_path + ": " + std::strerror(errno);
    const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    const bool closed = ::close(fd) == 0;
    std::string error = written && closed ? "" : "Cannot write " + temp_path;
    for (std::int64_t step = 0; error.empty(); ++step) {
        name = outbox_file_name(stamp_of(now_ms + step), to, purpose);
        if (::link(temp_path.c_str(), (outbox_dir + "/" + name).c_str()) == 0) break;
        if (errno != EEXIST || step == 1000)
            error = "Cannot write " + outbox_dir + "/" + name + ": " + std::strerror(errno);
    }
    std::remove(temp_path.c_str());
    return error;
}

}  // namespace

std::string send_code(const std::string& outbox_dir, const std::string& to, const std::string& purpose,
                      const std::string& code, std::int64_t expires_at) {
    const std::string body = "to: " + to + "\nsubject: " + subject_for(purpose) + "\npurpose: " + purpose +
                             "\ncode: " + code + "\nexpires: " + iso_time(expires_at) +
                             "\n\nYour Velmora code is " + code + ". It expires in 10 minutes.\n";
    std::string name;
    const std::string error = write_message(outbox_dir, to, purpose, body, name);
    log::server().info("event=mail to={} purpose={} code={} file={}", to, purpose, code, name);
    return error;
}

std::string send_notice(const std::string& outbox_dir, const std::string& to, const std::string& purpose,
                        const std::string& subject, const std::string& text) {
    const std::string body =
        "to: " + to + "\nsubject: " + subject + "\npurpose: " + purpose + "\n\n" + text + "\n";
    std::string name;
    const std::string error = write_message(outbox_dir, to, purpose, body, name);
    log::server().info("event=mail to={} purpose={} notice=true file={}", to, purpose, name);
    return error;
}

}  // namespace velmora_server
