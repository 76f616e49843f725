#pragma once
// Secrets: session tokens, e-mailed codes, password hashes, identifiers, and the clock.
// All functions are safe to call from any thread once init_crypto() has returned.
#include <array>
#include <cstdint>
#include <string>

namespace velmora_server {

using Digest = std::array<unsigned char, 32>;

bool init_crypto();  // sodium_init; false when no secure random source is available

std::string new_session_token();  // 256 random bits, base64url without padding
Digest token_digest(const std::string& token);
std::string new_code();  // six decimal digits, uniformly drawn
Digest code_digest(const std::string& email, const std::string& purpose, const std::string& code);
bool digests_equal(const Digest& a, const Digest& b);  // constant time
std::string new_id();                                  // random UUID (version 4)

// argon2id (libsodium interactive limits). At most one hash per CPU core runs at a time, so a
// burst of sign-ins cannot take the memory of dozens of 64 MiB hashes at once.
std::string hash_password(const std::string& password);  // "" on failure (out of memory)
bool verify_password(const std::string& stored_hash, const std::string& password);
// Spends the same time as a real verification, for unknown accounts.
void verify_password_decoy(const std::string& password);

std::int64_t unix_now();
std::string iso_time(std::int64_t unix_seconds);  // 2026-12-15T12:34:56Z
std::string iso_now_ms();                         // 2026-12-15T12:34:56.789Z

}  // namespace velmora_server
