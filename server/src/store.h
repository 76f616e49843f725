#pragma once
// The service's records and every query on them. Each function is one unit of work under the
// database lock (callable from any request thread); compound checks run inside one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto.h"
#include "db.h"

namespace velmora_server {

struct User {
    std::string id;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> password_hash;
    bool email_verified = false;
    bool is_anonymous = false;
    std::string preferred_language;
    std::string writing_style;
    std::string created_at;
};

// --- accounts ---
User create_anonymous_user(Database& db);
std::optional<User> find_user_by_email(Database& db, const std::string& email);
std::optional<User> find_user_by_id(Database& db, const std::string& id);

std::string create_session(Database& db, const std::string& user_id, int lifetime_days);  // the token
std::optional<User> user_for_session(Database& db, const std::string& token);  // none: unknown or expired
void delete_sessions_of(Database& db, const std::string& user_id);

// A sign-up waits, with its credentials, until the code mailed for it is accepted; nothing about
// an account changes before that. An address has at most one sign-up waiting: while one waits, a
// second party cannot put its own password up for the owner to activate with a fresh code.
struct PendingSignUp {
    std::string email;
    std::string user_id;  // the guest to upgrade, or the id the new account will get
    bool upgrade_guest = false;
    std::string name;
    std::string password_hash;
};
// False (nothing stored) when a sign-up for the address is still waiting for its code.
bool add_pending_signup(Database& db, const PendingSignUp& p, const Digest& code, std::int64_t expires_at,
                        std::int64_t now);

void put_code(Database& db, const std::string& email, const std::string& purpose, const Digest& digest,
              std::int64_t expires_at);
enum class CodeCheck { Ok, Missing, Expired, TooManyAttempts, Wrong };
struct CodeResult {
    CodeCheck outcome;
    std::int64_t retry_after = 0;  // TooManyAttempts: seconds until the next attempt is heard
    std::string user_id;           // accept_signup Ok: the account that now owns the address
};
// Failed attempts are counted per address and purpose and survive new codes, both per client
// address and for all clients together: every kMaxCodeAttempts failures from one client lock that
// client out of the pair, and every kMaxAddressCodeAttempts failures from all clients lock the pair
// for everyone (the cap on guessing from many addresses), for a minute at first and twice as long
// each time (at most a day). So a stranger's wrong guesses lock out the stranger while the owner,
// who has the code, can still use it. Counts are forgotten a day after the last failure and when
// a code is accepted.
inline constexpr int kMaxCodeAttempts = 5;
inline constexpr int kMaxAddressCodeAttempts = 20;
// A code of email_codes, entered from `client` (its address). Ok consumes it; Expired removes it.
CodeResult check_code(Database& db, const std::string& email, const std::string& purpose,
                      const Digest& digest, const std::string& client, std::int64_t now);
// The pending sign-up of this code: Ok applies its credentials (a new account, or the guest
// upgraded in place), marks the address verified and drops every other sign-up for it.
CodeResult accept_signup(Database& db, const std::string& email, const Digest& digest,
                         const std::string& client, std::int64_t now);

// Signs out one session; false when the token was not a session.
bool delete_session(Database& db, const std::string& token);
// Removes expired sessions, codes and sign-ups, and guests that no session can reach any more
// (with their data). Returns the number of guests removed.
int remove_expired(Database& db, std::int64_t now);

// Sets the password, marks the address verified and ends every session of the account.
bool reset_password(Database& db, const std::string& email, const std::string& password_hash);
// Removes the user with sessions, transcriptions, preferences and feedback.
void delete_user(Database& db, const std::string& user_id);

// --- daily audio quota ---
// Counts `audio_ms` against the account's audio of UTC day `day` when the total stays within
// `limit_ms`, and returns true; otherwise counts nothing and returns false.
bool take_audio(Database& db, const std::string& user_id, std::int64_t day, std::int64_t audio_ms,
                std::int64_t limit_ms);
// Gives back audio counted by take_audio that was never recognised (refused by a full queue).
void give_back_audio(Database& db, const std::string& user_id, std::int64_t day, std::int64_t audio_ms);

// --- counting limits shared by every instance on the store ---
// One more event of `limiter` for `key` at `now_ms`: counted and 0 when within `limit` per sliding
// window of `window_ms`, else nothing counted and the seconds to wait (see rate_limit.h).
std::int64_t take_shared_count(Database& db, const std::string& limiter, const std::string& key,
                               std::int64_t now_ms, int limit, std::int64_t window_ms);

// --- user data ---
void set_preferred_language(Database& db, const std::string& user_id, const std::string& language);
void set_writing_style(Database& db, const std::string& user_id, const std::string& style);

struct Transcription {
    std::string id;
    std::string user_id;
    std::string raw_transcript;
    std::string polished_text;
    std::string language;            // language of the model that recognised the speech
    std::string requested_language;  // what the client or the user's profile asked for
    std::string enhancement_level;
    std::string status;  // "COMPLETED" or "FAILED"
    std::int64_t audio_ms = 0;
    std::int64_t processing_ms = 0;
    std::string created_at;
};
void insert_transcription(Database& db, const Transcription& t);
std::vector<Transcription> list_transcriptions(Database& db, const std::string& user_id, int limit);

struct Feedback {
    std::string user_id;
    std::string category;
    std::string message;
    std::string source;
    bool contactable = false;
};
// The new id; none when the account's stored messages would pass `max_stored_bytes` in all.
std::optional<std::string> insert_feedback(Database& db, const Feedback& f, std::int64_t max_stored_bytes);

}  // namespace velmora_server
