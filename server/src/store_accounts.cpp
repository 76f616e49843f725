/*
 * Keeps guests, accounts, sessions, mailed codes and waiting sign-ups as database rows, and turns
 * a sign-up whose code is accepted into a verified account. Public functions hold db.mutex while
 * their statements run, and those that check first and then write also open a Transaction; the
 * helpers in the unnamed namespaces lock nothing and rely on their caller. Both ways of entering a
 * code, check_code and accept_signup, ask locked_for before they look at the code, then count a
 * failure or clear the counters before the commit. Session tokens and codes are stored and looked
 * up as digests.
 */
#include "store.h"

namespace velmora_server {
namespace {

// The order matters: read_user picks the values by position, so a column added or moved here must
// also change there and in the list that user_for_session spells out.
constexpr const char* kUserColumns =
    "id, name, email, password_hash, email_verified, is_anonymous, preferred_language, writing_style, "
    "created_at";

// Expects the statement to stand on a row whose first nine columns follow kUserColumns; further
// columns, such as the expiry in user_for_session, may come after them.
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

// Runs under the caller's lock, so it can also be used inside an open transaction. `where` is
// pasted into the SQL and must be fixed text with ?1 in it, such as "email = ?1"; the outside
// value goes in through the binding alone.
std::optional<User> find_user_locked(Database& db, const char* where, const std::string& value) {
    Statement s(db, (std::string("SELECT ") + kUserColumns + " FROM users WHERE " + where).c_str());
    s.bind(1, value);
    if (!s.step()) return std::nullopt;
    return read_user(s);
}

}  // namespace

// Only id, name, the guest flag and the creation time are inserted. Language and style are left to
// the table's defaults, so the two literals set here have to agree with those for the returned
// User to match its row.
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

// The token goes back to the caller and only its digest is stored, so it cannot be read from the
// table later. The lifetime is widened to 64 bits before it is multiplied: 30 days give now +
// 2592000 seconds.
std::string create_session(Database& db, const std::string& user_id, int lifetime_days) {
    const std::string token = new_session_token();
    const Digest digest = token_digest(token);
    const std::int64_t now = unix_now();
    std::lock_guard lock(db.mutex);
    Statement s(db,
                "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
    s.bind_blob(1, digest.data(), digest.size())
        .bind(2, user_id)
        .bind(3, iso_time(now))
        .bind(4, now + std::int64_t{lifetime_days} * 86400)
        .run();
    return token;
}

// Joins the session to its user in one query, so a session whose user is gone finds nothing. The
// caller cannot tell an unknown token from an expired one.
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
    // Column 9 is the session's expires_at, just behind the nine user columns. The session is
    // already over in the second it names, and its row stays until remove_expired deletes it under
    // the same comparison.
    if (s.integer(9) <= unix_now()) return std::nullopt;
    return read_user(s);
}

void delete_sessions_of(Database& db, const std::string& user_id) {
    std::lock_guard lock(db.mutex);
    Statement(db, "DELETE FROM sessions WHERE user_id = ?1").bind(1, user_id).run();
}

bool add_pending_signup(Database& db, const PendingSignUp& p, const Digest& code, std::int64_t expires_at,
                        std::int64_t now) {
    // The check and the insert share one lock and one transaction, so two requests for the same
    // address cannot both find it free.
    std::lock_guard lock(db.mutex);
    Transaction tx(db);
    {
        // A sign-up counts as waiting only while expires_at is later than now: one that expires at
        // 1000 no longer blocks the address at 1000, which matches the expiry test in
        // accept_signup. The block ends this query before the writes begin.
        Statement waiting(db, "SELECT 1 FROM pending_signups WHERE email = ?1 AND expires_at > ?2");
        waiting.bind(1, p.email).bind(2, now);
        if (waiting.step()) return false;
    }
    // Sign-ups of the address that have expired are void; only the new one can be accepted.
    Statement(db, "DELETE FROM pending_signups WHERE email = ?1").bind(1, p.email).run();
    Statement(db,
              "INSERT INTO pending_signups (code_hash, email, user_id, upgrade_guest, name, password_hash, "
              "expires_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind_blob(1, code.data(), code.size())
        .bind(2, p.email)
        .bind(3, p.user_id)
        .bind(4, std::int64_t{p.upgrade_guest ? 1 : 0})
        .bind(5, p.name)
        .bind(6, p.password_hash)
        .bind(7, expires_at)
        .bind(8, now)
        .run();
    tx.commit();
    return true;
}

// There is one row for each address and purpose, so a new code replaces the previous one, which
// stops working at once. Failures are kept in code_attempts, which this leaves alone: asking for a
// fresh code does not lift a lock.
void put_code(Database& db, const std::string& email, const std::string& purpose, const Digest& digest,
              std::int64_t expires_at) {
    std::lock_guard lock(db.mutex);
    Statement(db,
              "INSERT INTO email_codes (email, purpose, code_hash, expires_at, attempts) VALUES (?1, ?2, ?3, "
              "?4, 0) "
              "ON CONFLICT (email, purpose) DO UPDATE SET code_hash = excluded.code_hash, "
              "expires_at = excluded.expires_at")
        .bind(1, email)
        .bind(2, purpose)
        .bind_blob(3, digest.data(), digest.size())
        .bind(4, expires_at)
        .run();
}

namespace {

// All three are in seconds. Failures are forgotten after as long as the longest lock lasts, so
// when a day-long lock runs out the count starts again from zero.
constexpr std::int64_t kFirstLockSeconds = 60;
constexpr std::int64_t kLongestLockSeconds = 86400;
constexpr std::int64_t kForgetFailuresAfter = 86400;

// Stored in the client column of code_attempts for the row that counts the failures of all clients
// together.
constexpr const char* kAllClients = "*";

// Inside the caller's transaction: the seconds `client` must wait before its next attempt at
// (email, purpose): its own lock or the one for all clients, whichever ends later; none when free.
std::optional<std::int64_t> locked_for(Database& db, const std::string& email, const std::string& purpose,
                                       const std::string& client, std::int64_t now) {
    // MAX without GROUP BY gives one row even when nothing matches, so it is the comparison with
    // `now` that decides, not whether a row came back.
    Statement s(db,
                "SELECT MAX(locked_until) FROM code_attempts WHERE email = ?1 AND purpose = ?2 AND "
                "client IN (?3, ?4)");
    s.bind(1, email).bind(2, purpose).bind(3, client).bind(4, std::string(kAllClients));
    if (s.step() && s.integer(0) > now) return s.integer(0) - now;
    return std::nullopt;
}

// One more failure on the counter of (email, purpose, counter); every `per_lock` failures lock it.
void count_on(Database& db, const std::string& email, const std::string& purpose, const std::string& counter,
              int per_lock, std::int64_t now) {
    Statement s(db,
                "SELECT failures, last_failure FROM code_attempts WHERE email = ?1 AND purpose = ?2 AND "
                "client = ?3");
    s.bind(1, email).bind(2, purpose).bind(3, counter);
    std::int64_t failures = 0;
    // A count whose last failure is a day old or more is dropped, and this failure becomes the
    // first of a new one.
    if (s.step() && s.integer(1) + kForgetFailuresAfter > now) failures = s.integer(0);
    ++failures;
    // Writing 0 cannot cut short a lock still in force, because check_code and accept_signup
    // return on a lock before they count anything.
    std::int64_t locked_until = 0;
    // With per_lock 5, failure 5 is round 1 and locks for 60 seconds, failure 10 for 120, and
    // failure 55 (round 11) for 60 << 10 = 61440. From round 12 on the lock is a full day; testing
    // the round first also keeps the shift small however high the count climbs.
    if (failures % per_lock == 0) {
        const std::int64_t rounds = failures / per_lock;
        locked_until = now + (rounds > 11 ? kLongestLockSeconds
                                          : std::min(kLongestLockSeconds, kFirstLockSeconds << (rounds - 1)));
    }
    Statement(db,
              "INSERT INTO code_attempts (email, purpose, client, failures, locked_until, last_failure) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (email, purpose, client) DO UPDATE SET "
              "failures = excluded.failures, locked_until = excluded.locked_until, "
              "last_failure = excluded.last_failure")
        .bind(1, email)
        .bind(2, purpose)
        .bind(3, counter)
        .bind(4, failures)
        .bind(5, locked_until)
        .bind(6, now)
        .run();
}

// One wrong guess raises two counters with different thresholds. Four clients that fail five times
// each are each locked out by their own row, and together they reach 20, which locks the pair for
// everyone.
void count_failure(Database& db, const std::string& email, const std::string& purpose,
                   const std::string& client, std::int64_t now) {
    count_on(db, email, purpose, client, kMaxCodeAttempts, now);
    count_on(db, email, purpose, kAllClients, kMaxAddressCodeAttempts, now);
}

// Names no client, so it clears the rows of every client and the shared one: one accepted code
// lifts all locks on the pair.
void forget_failures(Database& db, const std::string& email, const std::string& purpose) {
    Statement(db, "DELETE FROM code_attempts WHERE email = ?1 AND purpose = ?2")
        .bind(1, email)
        .bind(2, purpose)
        .run();
}

}  // namespace

CodeResult check_code(Database& db, const std::string& email, const std::string& purpose,
                      const Digest& digest, const std::string& client, std::int64_t now) {
    std::lock_guard lock(db.mutex);
    Transaction tx(db);
    // Comes before the code is read, so during a lock even the right code is refused, and the
    // refused attempt is not counted and does not lengthen the lock.
    if (auto wait = locked_for(db, email, purpose, client, now)) return {CodeCheck::TooManyAttempts, *wait};
    Statement s(db, "SELECT code_hash, expires_at FROM email_codes WHERE email = ?1 AND purpose = ?2");
    s.bind(1, email).bind(2, purpose);
    CodeResult result{CodeCheck::Missing};
    if (s.step()) {
        Digest stored{};
        const std::string blob = s.blob(0);
        // Copies only a blob of exactly the digest's length, which keeps the copy inside the
        // array.
        if (blob.size() == stored.size()) std::copy(blob.begin(), blob.end(), stored.begin());
        // Expiry is tested before the digest, so an expired code answers Expired whatever was
        // entered, and that attempt is not counted as a failure.
        if (s.integer(1) <= now) {
            result.outcome = CodeCheck::Expired;
            Statement(db, "DELETE FROM email_codes WHERE email = ?1 AND purpose = ?2")
                .bind(1, email)
                .bind(2, purpose)
                .run();
        } else if (!digests_equal(stored, digest)) {
            result.outcome = CodeCheck::Wrong;
        } else {
            result.outcome = CodeCheck::Ok;
            // Deleted in the same transaction that accepts it, so a code works once even if two
            // requests bring it together.
            Statement(db, "DELETE FROM email_codes WHERE email = ?1 AND purpose = ?2")
                .bind(1, email)
                .bind(2, purpose)
                .run();
            forget_failures(db, email, purpose);
        }
    }
    // A guess at an address without a code counts like a wrong one, so probing learns nothing.
    if (result.outcome == CodeCheck::Wrong || result.outcome == CodeCheck::Missing)
        count_failure(db, email, purpose, client, now);
    tx.commit();
    return result;
}

CodeResult accept_signup(Database& db, const std::string& email, const Digest& digest,
                         const std::string& client, std::int64_t now) {
    // Sign-up codes have no purpose column of their own; this fixed name is the key for their
    // failure counters.
    static const std::string purpose = "verify-email";
    std::lock_guard lock(db.mutex);
    Transaction tx(db);
    if (auto wait = locked_for(db, email, purpose, client, now)) return {CodeCheck::TooManyAttempts, *wait};
    // Looked up by digest: the digest is keyed by the address and a secret code, so matching it
    // in SQL tells nothing about other codes.
    Statement s(db,
                "SELECT user_id, upgrade_guest, name, password_hash, expires_at FROM pending_signups "
                "WHERE code_hash = ?1 AND email = ?2");
    s.bind_blob(1, digest.data(), digest.size()).bind(2, email);
    if (!s.step()) {
        // No row matched both code and address, so this second query only chooses between Wrong
        // (the address has some sign-up, expired or not) and Missing. Both count as a failure, and
        // the commit is needed to keep that count.
        Statement any(db, "SELECT 1 FROM pending_signups WHERE email = ?1");
        any.bind(1, email);
        const CodeCheck outcome = any.step() ? CodeCheck::Wrong : CodeCheck::Missing;
        count_failure(db, email, purpose, client, now);
        tx.commit();
        return {outcome};
    }
    const std::string user_id = s.text(0);
    const bool upgrade_guest = s.integer(1) != 0;
    const std::string name = s.text(2), password_hash = s.text(3);
    // The code was right but late, so only this row goes and no failure is counted.
    if (s.integer(4) <= now) {
        Statement(db, "DELETE FROM pending_signups WHERE code_hash = ?1")
            .bind_blob(1, digest.data(), digest.size())
            .run();
        tx.commit();
        return {CodeCheck::Expired};
    }
    auto owner = find_user_locked(db, "email = ?1", email);
    if (owner && owner->email_verified && owner->id != user_id) {
        // The address was proved by another sign-up meanwhile: this one is void.
        Statement(db, "DELETE FROM pending_signups WHERE email = ?1").bind(1, email).run();
        tx.commit();
        return {CodeCheck::Missing};
    }
    // An unproved account from before sign-ups waited for their code gives the address up.
    if (owner && owner->id != user_id)
        Statement(db, "UPDATE users SET email = NULL, password_hash = NULL WHERE id = ?1")
            .bind(1, owner->id)
            .run();
    // An upgrade keeps the guest's id, so rows that refer to it, such as sessions and
    // transcriptions, stay with the account.
    if (upgrade_guest) {
        Statement update(db,
                         "UPDATE users SET name = ?2, email = ?3, password_hash = ?4, email_verified = 1, "
                         "is_anonymous = 0 "
                         "WHERE id = ?1 AND is_anonymous = 1");
        update.bind(1, user_id).bind(2, name).bind(3, email).bind(4, password_hash).run();
        // Reads the row count of the UPDATE just run, so no other statement may come between them.
        // Zero means that no guest with this id was left to upgrade.
        if (changes(db) == 0) {  // the guest is gone or already has an address
            Statement(db, "DELETE FROM pending_signups WHERE code_hash = ?1")
                .bind_blob(1, digest.data(), digest.size())
                .run();
            tx.commit();
            return {CodeCheck::Missing};
        }
    } else {
        Statement(db,
                  "INSERT INTO users (id, name, email, password_hash, email_verified, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, 1, ?5)")
            .bind(1, user_id)
            .bind(2, name)
            .bind(3, email)
            .bind(4, password_hash)
            .bind(5, iso_now_ms())
            .run();
    }
    Statement(db, "DELETE FROM pending_signups WHERE email = ?1").bind(1, email).run();
    forget_failures(db, email, purpose);
    tx.commit();
    return {CodeCheck::Ok, 0, user_id};
}

bool delete_session(Database& db, const std::string& token) {
    const Digest digest = token_digest(token);
    std::lock_guard lock(db.mutex);
    Statement(db, "DELETE FROM sessions WHERE token_hash = ?1")
        .bind_blob(1, digest.data(), digest.size())
        .run();
    // Read while the lock is still held, so the count belongs to this DELETE and not to another
    // thread's statement.
    return changes(db) > 0;
}

int remove_expired(Database& db, std::int64_t now) {
    std::lock_guard lock(db.mutex);
    Transaction tx(db);
    // Expired sessions and sign-ups must go before the search for stale guests, which keeps a
    // guest as long as any row in either table names it.
    Statement(db, "DELETE FROM sessions WHERE expires_at <= ?1").bind(1, now).run();
    Statement(db, "DELETE FROM email_codes WHERE expires_at <= ?1").bind(1, now).run();
    Statement(db, "DELETE FROM pending_signups WHERE expires_at <= ?1").bind(1, now).run();
    // A counter goes only when its lock is over and its last failure is at least a day old, the
    // age at which count_on would ignore it anyway.
    Statement(db, "DELETE FROM code_attempts WHERE locked_until <= ?1 AND last_failure + ?2 <= ?1")
        .bind(1, now)
        .bind(2, kForgetFailuresAfter)
        .run();
    // A guest is reachable only through its sessions; one with none left is gone for good. A guest
    // with a sign-up still waiting is kept until that sign-up expires. One made in the last minutes
    // is kept too: a new guest exists a moment before its first session, and a clean-up in that
    // moment (the first runs as the service starts) failed the sign-in on the session's key.
    const char* stale =
        "SELECT id FROM users u WHERE is_anonymous = 1 AND email IS NULL AND u.created_at < ?1 "
        "AND NOT EXISTS (SELECT 1 FROM sessions s WHERE s.user_id = u.id) "
        "AND NOT EXISTS (SELECT 1 FROM pending_signups p WHERE p.user_id = u.id)";
    constexpr std::int64_t kNewGuestGrace = 10 * 60;  // seconds
    std::vector<std::string> guests;
    {
        // The ids are collected first and the query is closed at the end of the block, so no rows
        // are deleted while it is still reading them.
        Statement find(db, stale);
        find.bind(1, iso_time(now - kNewGuestGrace));
        while (find.step()) guests.push_back(find.text(0));
    }
    // The users row goes last, after the rows that refer to it. Sessions need no DELETE here,
    // because the search picked only guests without one.
    for (const auto& id : guests)
        for (const char* sql :
             {"DELETE FROM transcriptions WHERE user_id = ?1", "DELETE FROM feedback WHERE user_id = ?1",
              "DELETE FROM audio_usage WHERE user_id = ?1", "DELETE FROM users WHERE id = ?1"})
            Statement(db, sql).bind(1, id).run();
    tx.commit();
    return static_cast<int>(guests.size());
}

// Checks no code itself, so the caller must have had the address proved before calling. For an
// unknown address it returns false and changes nothing; otherwise the new password and the end of
// the old sessions take effect together.
bool reset_password(Database& db, const std::string& email, const std::string& password_hash) {
    std::lock_guard lock(db.mutex);
    Transaction tx(db);
    auto user = find_user_locked(db, "email = ?1", email);
    if (!user) return false;
    Statement(db, "UPDATE users SET password_hash = ?2, email_verified = 1, is_anonymous = 0 WHERE id = ?1")
        .bind(1, user->id)
        .bind(2, password_hash)
        .run();
    Statement(db, "DELETE FROM sessions WHERE user_id = ?1").bind(1, user->id).run();
    tx.commit();
    return true;
}

void delete_user(Database& db, const std::string& user_id) {
    std::lock_guard lock(db.mutex);
    Transaction tx(db);
    // Must come first, because the subquery reads the address from the users row that the last
    // statement below removes. For a guest without an address it yields NULL, which equals
    // nothing, so no codes are deleted.
    Statement(db, "DELETE FROM email_codes WHERE email = (SELECT email FROM users WHERE id = ?1)")
        .bind(1, user_id)
        .run();
    for (const char* sql :
         {"DELETE FROM sessions WHERE user_id = ?1", "DELETE FROM transcriptions WHERE user_id = ?1",
          "DELETE FROM feedback WHERE user_id = ?1", "DELETE FROM audio_usage WHERE user_id = ?1",
          "DELETE FROM users WHERE id = ?1"})
        Statement(db, sql).bind(1, user_id).run();
    tx.commit();
}

}  // namespace velmora_server
