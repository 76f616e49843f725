/*
 * Makes random tokens, codes and ids, digests and password hashes with libsodium, and formats UTC
 * times. init_crypto() must succeed before the rest is used. Tokens and codes have digests that
 * digests_equal() compares, while passwords go through slow Argon2id hashing, limited by slots
 * that all threads share.
 */
#include "crypto.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <semaphore>
#include <thread>

namespace velmora_server {
namespace {

// One slot per hardware thread, and 1 when that number is unknown (0). Each hash takes 64 MiB, so
// 8 slots cap the memory at 512 MiB; further callers wait.
std::counting_semaphore<64>& hash_slots() {
    static std::counting_semaphore<64> slots(
        static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)));
    return slots;
}

struct SlotGuard {
    SlotGuard() { hash_slots().acquire(); }
    ~SlotGuard() { hash_slots().release(); }
};

Digest digest_of(const std::string& data) {
    Digest out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    return out;
}

}  // namespace

bool init_crypto() { return sodium_init() >= 0; }

std::string new_session_token() {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(raw, sizeof raw);
    return text;
}

// The "session" prefix keeps these digests apart from those of codes, which start with "code".
Digest token_digest(const std::string& token) { return digest_of("session\n" + token); }

std::string new_code() {
    char text[8];
    // randombytes_uniform() avoids the bias of a plain modulo, and the padding keeps six digits:
    // 42 gives "000042".
    std::snprintf(text, sizeof text, "%06u", randombytes_uniform(1000000));
    return text;
}

// Purpose and email are hashed in, so a code matches only for the address and purpose it was made
// for.
Digest code_digest(const std::string& email, const std::string& purpose, const std::string& code) {
    return digest_of("code\n" + purpose + "\n" + email + "\n" + code);
}

// Compares in constant time, so the duration does not tell where the digests differ.
bool digests_equal(const Digest& a, const Digest& b) {
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string new_id() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version 4 and variant bits of a random UUID: 0xff becomes 0x4f here and 0xbf in
    // b[8].
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

// The result carries its own salt and parameters, so verifying needs nothing else. It is empty
// when hashing fails, for instance for lack of memory, and callers must check for that.
std::string hash_password(const std::string& password) {
    SlotGuard slot;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return "";
    return out;
}

bool verify_password(const std::string& stored_hash, const std::string& password) {
    SlotGuard slot;
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

void verify_password_decoy(const std::string& password) {
    // Hashed once, on first use. That call gives its slot back before verify_password() takes one;
    // holding both would block forever with a single slot.
    static const std::string decoy = hash_password("velmora-decoy-password");
    verify_password(decoy, password);
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_time(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string iso_now_ms() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::string base = iso_time(ms / 1000);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03dZ", static_cast<int>(ms % 1000));
    // Swaps the final "Z" for the milliseconds: 7 ms ends in ".007Z".
    return base.substr(0, base.size() - 1) + frac;
}

}  // namespace velmora_server
