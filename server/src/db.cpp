#include "db.h"

#include <filesystem>

namespace velmora_server {
namespace {

// Each entry moves the schema one version up; never edit an entry once released.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT UNIQUE COLLATE NOCASE,
  password_hash TEXT,
  email_verified INTEGER NOT NULL DEFAULT 0,
  is_anonymous INTEGER NOT NULL DEFAULT 0,
  preferred_language TEXT NOT NULL DEFAULT 'auto',
  writing_style TEXT NOT NULL DEFAULT 'AUTO',
  created_at TEXT NOT NULL
);
CREATE TABLE sessions (
  token_hash BLOB PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE email_codes (
  email TEXT NOT NULL COLLATE NOCASE,
  purpose TEXT NOT NULL,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (email, purpose)
);
CREATE TABLE transcriptions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  raw_transcript TEXT NOT NULL,
  polished_text TEXT NOT NULL,
  language TEXT NOT NULL,
  requested_language TEXT NOT NULL,
  enhancement_level TEXT NOT NULL,
  status TEXT NOT NULL,
  audio_ms INTEGER NOT NULL,
  processing_ms INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  seq INTEGER NOT NULL
);
CREATE INDEX transcriptions_user ON transcriptions(user_id, seq DESC);
CREATE TABLE feedback (
  id TEXT PRIMARY KEY,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  message TEXT NOT NULL,
  source TEXT NOT NULL,
  contactable INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
)sql",
    // Sign-ups wait here until their code is accepted, so a second sign-up for an address that
    // nobody has proved yet changes no account. Failed code attempts are counted per address and
    // purpose, apart from the codes, so asking for a new code does not reset them.
    R"sql(
CREATE TABLE pending_signups (
  code_hash BLOB PRIMARY KEY,
  email TEXT NOT NULL COLLATE NOCASE,
  user_id TEXT NOT NULL,
  upgrade_guest INTEGER NOT NULL,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX pending_signups_email ON pending_signups(email, created_at);
CREATE TABLE code_attempts (
  email TEXT NOT NULL COLLATE NOCASE,
  purpose TEXT NOT NULL,
  failures INTEGER NOT NULL,
  locked_until INTEGER NOT NULL,
  last_failure INTEGER NOT NULL,
  PRIMARY KEY (email, purpose)
);
DELETE FROM email_codes WHERE purpose = 'verify-email';
CREATE INDEX sessions_expiry ON sessions(expires_at);
)sql",
    // Failed code attempts are counted per client address (client) and for all clients together
    // (client '*'), so a stranger's wrong guesses lock out the stranger, not the owner of the code.
    R"sql(
DROP TABLE code_attempts;
CREATE TABLE code_attempts (
  email TEXT NOT NULL COLLATE NOCASE,
  purpose TEXT NOT NULL,
  client TEXT NOT NULL,
  failures INTEGER NOT NULL,
  locked_until INTEGER NOT NULL,
  last_failure INTEGER NOT NULL,
  PRIMARY KEY (email, purpose, client)
);
)sql",
};

void check(Database& db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw DbError(std::string(what) + ": " + sqlite3_errmsg(db.handle));
}

}  // namespace

Database::~Database() {
    if (handle) sqlite3_close_v2(handle);
}

int schema_version() { return static_cast<int>(std::size(kMigrations)); }

std::string open_database(Database& db, const std::string& path) {
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) return "Cannot create folder " + parent.string() + ": " + ec.message();
    int rc = sqlite3_open_v2(path.c_str(), &db.handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return "Cannot open database " + path + ": " +
               (db.handle ? sqlite3_errmsg(db.handle) : "out of memory");
    try {
        sqlite3_busy_timeout(db.handle, 5000);
        exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
        int current = 0;
        {
            // Finished before the migrations run: an open statement would keep a table they drop locked.
            Statement get(db, "PRAGMA user_version");
            get.step();
            current = static_cast<int>(get.integer(0));
        }
        if (current > schema_version())
            return "Database " + path + " has schema version " + std::to_string(current) +
                   ", newer than this server understands (" + std::to_string(schema_version()) + ")";
        for (int v = current; v < schema_version(); ++v) {
            Transaction tx(db);
            exec(db, kMigrations[v]);
            exec(db, ("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
            tx.commit();
        }
    } catch (const DbError& e) {
        return std::string("Cannot prepare database ") + path + ": " + e.what();
    }
    return "";
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
    check(db_, sqlite3_prepare_v2(db_.handle, sql, -1, &stmt_, nullptr), "prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, const std::string& value) {
    check(db_,
          sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
          "bind");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(db_, sqlite3_bind_int64(stmt_, index, value), "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    if (value) return bind(index, *value);
    check(db_, sqlite3_bind_null(stmt_, index), "bind");
    return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    check(db_, sqlite3_bind_blob(stmt_, index, data, static_cast<int>(size), SQLITE_TRANSIENT), "bind");
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    check(db_, rc, "step");
    return rc == SQLITE_ROW;
}

void Statement::run() {
    while (step()) {
    }
}

std::string Statement::text(int column) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::string Statement::blob(int column) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Transaction::Transaction(Database& db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (!done_) sqlite3_exec(db_.handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    exec(db_, "COMMIT");
    done_ = true;
}

void exec(Database& db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db.handle, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : "unknown error";
        sqlite3_free(err);
        throw DbError(message);
    }
}

std::int64_t changes(Database& db) { return sqlite3_changes64(db.handle); }

}  // namespace velmora_server
