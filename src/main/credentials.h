#pragma once
#include <chrono>
#include <string>

#include "main/app_state.h"

namespace velmora_desktop {

inline constexpr const char* kKeychainService = "com.velmora.desktop";
inline constexpr const char* kKeychainAccount = "auth_token";

// The API base for a service origin: origin + "/api/v1".
std::string api_base(const std::string& origin);

// Set-up: loads a stored, non-empty token into auth_token. Silent on failure. Waits at most
// `limit` for the keychain so an absent, locked or slow one never holds up start-up; a read
// that finishes later is dropped.
void load_stored_token(AppState& state, std::chrono::milliseconds limit);

}  // namespace velmora_desktop
