#include "mailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "crypto.h"
#include "log.h"

namespace velmora_server {
namespace {

std::string safe_part(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 200)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
                    c == '.' || c == '_' || c == '+' || c == '-';
    out += ok ? c : '_';
  }
  return out;
}

std::string subject_for(const std::string& purpose) {
  return purpose == "reset-password" ? "Your Velmora password reset code" : "Your Velmora verification code";
}

}  // namespace

std::string outbox_file_name(const std::string& time_stamp, const std::string& to, const std::string& purpose) {
  std::string stamp;
  for (char c : time_stamp)
    if (c != ':' && c != '-') stamp += c;  // 20261215T123456.789Z
  return stamp + "-" + safe_part(to) + "-" + safe_part(purpose) + ".txt";
}

namespace {

std::string write_message(const std::string& outbox_dir, const std::string& name, const std::string& body) {
  std::error_code ec;
  std::filesystem::create_directories(outbox_dir, ec);
  if (ec) return "Cannot create outbox " + outbox_dir + ": " + ec.message();
  // Written under a temporary name and renamed, so a reader never sees half a message.
  const std::string final_path = outbox_dir + "/" + name;
  const std::string temp_path = final_path + ".tmp";
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "Cannot write " + temp_path + ": " + std::strerror(errno);
  const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    std::remove(temp_path.c_str());
    return "Cannot write " + final_path;
  }
  return "";
}

}  // namespace

std::string send_code(const std::string& outbox_dir, const std::string& to, const std::string& purpose,
                      const std::string& code, std::int64_t expires_at) {
  const std::string name = outbox_file_name(iso_now_ms(), to, purpose);
  const std::string body = "to: " + to + "\nsubject: " + subject_for(purpose) + "\npurpose: " + purpose +
                           "\ncode: " + code + "\nexpires: " + iso_time(expires_at) +
                           "\n\nYour Velmora code is " + code + ". It expires in 10 minutes.\n";
  log::server().info("event=mail to={} purpose={} code={} file={}", to, purpose, code, name);
  return write_message(outbox_dir, name, body);
}

std::string send_notice(const std::string& outbox_dir, const std::string& to, const std::string& purpose,
                        const std::string& subject, const std::string& text) {
  const std::string name = outbox_file_name(iso_now_ms(), to, purpose);
  const std::string body = "to: " + to + "\nsubject: " + subject + "\npurpose: " + purpose + "\n\n" + text + "\n";
  log::server().info("event=mail to={} purpose={} notice=true file={}", to, purpose, name);
  return write_message(outbox_dir, name, body);
}

}  // namespace velmora_server
