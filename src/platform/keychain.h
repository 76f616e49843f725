#pragma once
// Secure token storage: generic password items keyed by service and account.
// Linux: the Secret Service over D-Bus (libsecret); macOS: Keychain Services.
#include <optional>
#include <string>

namespace velmora_desktop::platform::keychain {

struct ReadResult {
    std::optional<std::string> secret;  // empty with no error: no such item
    std::optional<std::string> error;   // the keychain's own failure text
};

// Creates the item or replaces its secret. Returns the failure text, if any.
std::optional<std::string> store(const std::string& service, const std::string& account,
                                 const std::string& secret);
ReadResult read(const std::string& service, const std::string& account);
// Succeeds when there is no such item.
std::optional<std::string> remove(const std::string& service, const std::string& account);

}  // namespace velmora_desktop::platform::keychain
