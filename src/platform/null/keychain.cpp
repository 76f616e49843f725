/*
 * Keeps no secrets: storing, reading and removing all fail with the shared text.
 */
#include "platform/keychain.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform::keychain {

std::optional<std::string> store(const std::string&, const std::string&, const std::string&) {
    return null::kUnavailable;
}
ReadResult read(const std::string&, const std::string&) { return {std::nullopt, null::kUnavailable}; }
// Fails too, although nothing can have been stored; disable_autostart in the same situation
// reports success.
std::optional<std::string> remove(const std::string&, const std::string&) { return null::kUnavailable; }

}  // namespace velmora_desktop::platform::keychain
