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

enum class SignUpOutcome { Created, UpgradedGuest, ReplacedUnverified, EmailTaken };
struct SignUpResult {
  SignUpOutcome outcome;
  std::string user_id;
};
// `guest_id`: the anonymous user whose session came with the request, upgraded in place.
SignUpResult sign_up(Database& db, const std::string& email, const std::string& name,
                     const std::string& password_hash, const std::optional<std::string>& guest_id);

void put_code(Database& db, const std::string& email, const std::string& purpose, const Digest& digest,
              std::int64_t expires_at);
enum class CodeCheck { Ok, Missing, Expired, TooManyAttempts, Wrong };
inline constexpr int kMaxCodeAttempts = 5;
// Ok consumes the code; Wrong counts an attempt; Expired removes it.
CodeCheck check_code(Database& db, const std::string& email, const std::string& purpose, const Digest& digest,
                     std::int64_t now);

bool mark_email_verified(Database& db, const std::string& email);
// Sets the password, marks the address verified and ends every session of the account.
bool reset_password(Database& db, const std::string& email, const std::string& password_hash);
// Removes the user with sessions, transcriptions, preferences and feedback.
void delete_user(Database& db, const std::string& user_id);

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
  std::string status;              // "COMPLETED" or "FAILED"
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
std::string insert_feedback(Database& db, const Feedback& f);  // the new id

}  // namespace velmora_server
