/*
 * Handles the service address and the session token in two places: the setters and the getter work
 * on the running program's state, the stored-token calls on the platform keychain, and neither
 * group updates the other. Input is checked before anything is changed.
 */
#include "app/commands.h"
#include "app/credentials.h"
#include "base/service_address.h"
#include "build_config.h"
#include "platform/keychain.h"

namespace velmora_desktop::commands {

namespace {

const char* const kTokenRefused = "token refused: it contains control characters";

}  // namespace

Outcome set_api_url(AppState& state, std::string url) {
    // A page must not be able to send the session token to an address the build would refuse.
    if (auto refusal = api_url_refusal(url, build::kRelease)) return Outcome::fail(*refusal);
    state.transcribe.api_url.set(std::move(url));
    return Outcome::none();
}

Outcome set_auth_token(AppState& state, std::optional<std::string> token) {
    // An empty optional skips the check and is stored, which clears the token; get_auth_token then
    // answers null.
    if (token && has_control_characters(*token)) return Outcome::fail(kTokenRefused);
    state.transcribe.auth_token.set(std::move(token));
    return Outcome::none();
}

Outcome get_auth_token(AppState& state) {
    auto token = state.transcribe.auth_token.get();
    return token ? Outcome::of(*token) : Outcome::of(nullptr);
}

Outcome store_token(const std::string& token) {
    if (has_control_characters(token)) return Outcome::fail(kTokenRefused);
    if (auto error = platform::keychain::store(kKeychainService, kKeychainAccount, token))
        return Outcome::fail(*error);
    return Outcome::none();
}

Outcome get_stored_token() {
    auto result = platform::keychain::read(kKeychainService, kKeychainAccount);
    if (result.error) return Outcome::fail(*result.error);
    // Finding no secret is a success with null, so a page can tell an empty keychain from a
    // failing one.
    return result.secret ? Outcome::of(*result.secret) : Outcome::of(nullptr);
}

Outcome delete_stored_token() {
    if (auto error = platform::keychain::remove(kKeychainService, kKeychainAccount))
        return Outcome::fail(*error);
    return Outcome::none();
}

}  // namespace velmora_desktop::commands
