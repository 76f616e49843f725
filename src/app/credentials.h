#pragma once
#include <chrono>
#include <string>

#include "app/app_state.h"
#include "base/runtime.h"

namespace velmora_desktop {

inline constexpr const char* kKeychainService = "com.velmora.desktop";
inline constexpr const char* kKeychainAccount = "auth_token";

// Every keychain call of the application runs here, one at a time and off the window thread: the
// page's store/read/delete commands and the start-up read.
runtime::SerialQueue& keychain_queue();

// The API base for a service origin: origin + "/api/v1".
std::string api_base(const std::string& origin);

// Set-up: loads a stored, non-empty token without control characters into auth_token. Silent on
// failure. The read goes through keychain_queue(); waits at most `limit` for it so an absent,
// locked or slow keychain never holds up start-up; a read that finishes later is dropped.
void load_stored_token(AppState& state, std::chrono::milliseconds limit);

}  // namespace velmora_desktop
