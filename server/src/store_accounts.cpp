#include "store.h"

namespace velmora_server {
namespace {

constexpr const char* kUserColumns =
    "id, name, email, password_hash, email_verified, is_anonymous, preferred_language, writing_style, created_at";

User read_user(const Statement& s) {
  User u;
  u.id = s.text(0);
  u.name = s.text(1);
  u.email = s.optional_text(2);
  u.password_hash = s.optional_text(3);
  u.email_verified = s.integer(4) != 0;
  u.is_anonymous = s.integer(5) != 0;
  u.preferred_language = s.text(6);
  u.writing_style = s.text(7);
  u.created_at = s.text(8);
  return u;
}

std::optional<User> find_user_locked(Database& db, const char* where, const std::string& value) {
  Statement s(db, (std::string("SELECT ") + kUserColumns + " FROM users WHERE " + where).c_str());
  s.bind(1, value);
  if (!s.step()) return std::nullopt;
  return read_user(s);
}

}  // namespace

User create_anonymous_user(Database& db) {
  std::lock_guard lock(db.mutex);
  User u;
  u.id = new_id();
  u.name = "Guest";
  u.is_anonymous = true;
  u.preferred_language = "auto";
  u.writing_style = "AUTO";
  u.created_at = iso_now_ms();
  Statement s(db, "INSERT INTO users (id, name, is_anonymous, created_at) VALUES (?1, ?2, 1, ?3)");
  s.bind(1, u.id).bind(2, u.name).bind(3, u.created_at).run();
  return u;
}

std::optional<User> find_user_by_email(Database& db, const std::string& email) {
  std::lock_guard lock(db.mutex);
  return find_user_locked(db, "email = ?1", email);
}

std::optional<User> find_user_by_id(Database& db, const std::string& id) {
  std::lock_guard lock(db.mutex);
  return find_user_locked(db, "id = ?1", id);
}

std::string create_session(Database& db, const std::string& user_id, int lifetime_days) {
  const std::string token = new_session_token();
  const Digest digest = token_digest(token);
  const std::int64_t now = unix_now();
  std::lock_guard lock(db.mutex);
  Statement s(db, "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
  s.bind_blob(1, digest.data(), digest.size())
      .bind(2, user_id)
      .bind(3, iso_time(now))
      .bind(4, now + std::int64_t{lifetime_days} * 86400)
      .run();
  return token;
}

std::optional<User> user_for_session(Database& db, const std::string& token) {
  // Looked up by digest: the stored value never equals the secret, and comparing digests of
  // attacker-chosen input tells nothing about a valid token.
  const Digest digest = token_digest(token);
  std::lock_guard lock(db.mutex);
  Statement s(db,
              "SELECT u.id, u.name, u.email, u.password_hash, u.email_verified, u.is_anonymous, "
              "u.preferred_language, u.writing_style, u.created_at, s.expires_at, s.token_hash "
              "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?1");
  s.bind_blob(1, digest.data(), digest.size());
  if (!s.step()) return std::nullopt;
  if (s.integer(9) <= unix_now()) return std::nullopt;
  return read_user(s);
}

void delete_sessions_of(Database& db, const std::string& user_id) {
  std::lock_guard lock(db.mutex);
  Statement(db, "DELETE FROM sessions WHERE user_id = ?1").bind(1, user_id).run();
}

SignUpResult sign_up(Database& db, const std::string& email, const std::string& name,
                     const std::string& password_hash, const std::optional<std::string>& guest_id) {
  std::lock_guard lock(db.mutex);
  Transaction tx(db);
  auto existing = find_user_locked(db, "email = ?1", email);
  SignUpResult result{SignUpOutcome::Created, ""};
  if (existing && existing->email_verified) return {SignUpOutcome::EmailTaken, existing->id};
  if (existing && (!guest_id || *guest_id != existing->id)) {
    // Nobody proved this address yet: the newest sign-up wins, and only the owner of the mailbox
    // can finish it with the code sent there.
    Statement(db, "UPDATE users SET name = ?2, password_hash = ?3 WHERE id = ?1")
        .bind(1, existing->id).bind(2, name).bind(3, password_hash).run();
    result = {SignUpOutcome::ReplacedUnverified, existing->id};
  } else if (guest_id) {
    Statement(db, "UPDATE users SET name = ?2, email = ?3, password_hash = ?4 WHERE id = ?1")
        .bind(1, *guest_id).bind(2, name).bind(3, email).bind(4, password_hash).run();
    result = {SignUpOutcome::UpgradedGuest, *guest_id};
  } else {
    result.user_id = new_id();
    Statement(db,
              "INSERT INTO users (id, name, email, password_hash, created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, result.user_id).bind(2, name).bind(3, email).bind(4, password_hash).bind(5, iso_now_ms())
        .run();
  }
  tx.commit();
  return result;
}

void put_code(Database& db, const std::string& email, const std::string& purpose, const Digest& digest,
              std::int64_t expires_at) {
  std::lock_guard lock(db.mutex);
  Statement(db,
            "INSERT INTO email_codes (email, purpose, code_hash, expires_at, attempts) VALUES (?1, ?2, ?3, ?4, 0) "
            "ON CONFLICT (email, purpose) DO UPDATE SET code_hash = excluded.code_hash, "
            "expires_at = excluded.expires_at, attempts = 0")
      .bind(1, email).bind(2, purpose).bind_blob(3, digest.data(), digest.size()).bind(4, expires_at).run();
}

CodeCheck check_code(Database& db, const std::string& email, const std::string& purpose, const Digest& digest,
                     std::int64_t now) {
  std::lock_guard lock(db.mutex);
  Transaction tx(db);
  Statement s(db, "SELECT code_hash, expires_at, attempts FROM email_codes WHERE email = ?1 AND purpose = ?2");
  s.bind(1, email).bind(2, purpose);
  if (!s.step()) return CodeCheck::Missing;
  Digest stored{};
  const std::string blob = s.blob(0);
  if (blob.size() == stored.size()) std::copy(blob.begin(), blob.end(), stored.begin());
  const std::int64_t expires_at = s.integer(1);
  const std::int64_t attempts = s.integer(2);
  CodeCheck result;
  if (expires_at <= now) {
    result = CodeCheck::Expired;
    Statement(db, "DELETE FROM email_codes WHERE email = ?1 AND purpose = ?2").bind(1, email).bind(2, purpose).run();
  } else if (attempts >= kMaxCodeAttempts) {
    result = CodeCheck::TooManyAttempts;
  } else if (!digests_equal(stored, digest)) {
    result = CodeCheck::Wrong;
    Statement(db, "UPDATE email_codes SET attempts = attempts + 1 WHERE email = ?1 AND purpose = ?2")
        .bind(1, email).bind(2, purpose).run();
  } else {
    result = CodeCheck::Ok;
    Statement(db, "DELETE FROM email_codes WHERE email = ?1 AND purpose = ?2").bind(1, email).bind(2, purpose).run();
  }
  tx.commit();
  return result;
}

bool mark_email_verified(Database& db, const std::string& email) {
  std::lock_guard lock(db.mutex);
  Statement(db, "UPDATE users SET email_verified = 1, is_anonymous = 0 WHERE email = ?1").bind(1, email).run();
  return changes(db) > 0;
}

bool reset_password(Database& db, const std::string& email, const std::string& password_hash) {
  std::lock_guard lock(db.mutex);
  Transaction tx(db);
  auto user = find_user_locked(db, "email = ?1", email);
  if (!user) return false;
  Statement(db, "UPDATE users SET password_hash = ?2, email_verified = 1, is_anonymous = 0 WHERE id = ?1")
      .bind(1, user->id).bind(2, password_hash).run();
  Statement(db, "DELETE FROM sessions WHERE user_id = ?1").bind(1, user->id).run();
  tx.commit();
  return true;
}

void delete_user(Database& db, const std::string& user_id) {
  std::lock_guard lock(db.mutex);
  Transaction tx(db);
  Statement(db, "DELETE FROM email_codes WHERE email = (SELECT email FROM users WHERE id = ?1)").bind(1, user_id).run();
  for (const char* sql : {"DELETE FROM sessions WHERE user_id = ?1", "DELETE FROM transcriptions WHERE user_id = ?1",
                          "DELETE FROM feedback WHERE user_id = ?1", "DELETE FROM users WHERE id = ?1"})
    Statement(db, sql).bind(1, user_id).run();
  tx.commit();
}

}  // namespace velmora_server
