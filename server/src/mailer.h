#pragma once
// Development mail: a code "sent" to an address is written to the log and to one file in the
// outbox folder, <outbox>/<UTC time>-<address>-<purpose>.txt, holding the line "code: NNNNNN".
#include <cstdint>
#include <string>

namespace velmora_server {

// purpose: "verify-email" or "reset-password". Returns "" or an error text. Thread-safe.
std::string send_code(const std::string& outbox_dir, const std::string& to, const std::string& purpose,
                      const std::string& code, std::int64_t expires_at);

// A message without a code, in the same outbox and with the same name pattern: sent where a code
// would be, so an observer cannot tell from the answer which one went out.
std::string send_notice(const std::string& outbox_dir, const std::string& to, const std::string& purpose,
                        const std::string& subject, const std::string& text);

// The outbox file name for a message; the address is reduced to safe characters.
std::string outbox_file_name(const std::string& time_stamp, const std::string& to,
                             const std::string& purpose);

}  // namespace velmora_server
