#include "db.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace velmora_server {
namespace {

// The tables as first made, written once in SQLite's words; a PostgreSQL store makes the same from
// them through postgres_ddl. Flags stay integers (0/1) in both, so both stores read the same; NOCASE
// has no PostgreSQL counterpart, where addresses are stored lower-case by the service. Never edit
// one of these once released: a later change is a migration of its own.
constexpr const char* kUsers = R"sql(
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
)sql";
constexpr const char* kSessions = R"sql(
CREATE TABLE sessions (
  token_hash BLOB PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
)sql";
constexpr const char* kSessionsExpiry = R"sql(
CREATE INDEX sessions_expiry ON sessions(expires_at);
)sql";
constexpr const char* kEmailCodes = R"sql(
CREATE TABLE email_codes (
  email TEXT NOT NULL COLLATE NOCASE,
  purpose TEXT NOT NULL,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (email, purpose)
);
)sql";
constexpr const char* kTranscriptions = R"sql(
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
)sql";
constexpr const char* kFeedback = R"sql(
CREATE TABLE feedback (
  id TEXT PRIMARY KEY,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  message TEXT NOT NULL,
  source TEXT NOT NULL,
  contactable INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
)sql";
// Sign-ups wait here until their code is accepted, so a second sign-up for an address that nobody
// has proved yet changes no account.
constexpr const char* kPendingSignups = R"sql(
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
)sql";
// Failed code attempts are counted per address and purpose, apart from the codes (so asking for a
// new code does not reset them), and per client address (client) and for all clients together
// (client '*'), so a stranger's wrong guesses lock out the stranger, not the owner of the code.
constexpr const char* kCodeAttempts = R"sql(
CREATE TABLE code_attempts (
  email TEXT NOT NULL COLLATE NOCASE,
  purpose TEXT NOT NULL,
  client TEXT NOT NULL,
  failures INTEGER NOT NULL,
  locked_until INTEGER NOT NULL,
  last_failure INTEGER NOT NULL,
  PRIMARY KEY (email, purpose, client)
);
)sql";
// Audio recognised per account and UTC day (days since 1970), for the daily quota.
constexpr const char* kAudioUsage = R"sql(
CREATE TABLE audio_usage (
  user_id TEXT NOT NULL,
  day INTEGER NOT NULL,
  audio_ms INTEGER NOT NULL,
  PRIMARY KEY (user_id, day)
);
)sql";
// Rate-limit windows shared by the instances of one PostgreSQL store (a SQLite store counts in memory).
constexpr const char* kRateCounts = R"sql(
CREATE TABLE rate_counts (
  limiter TEXT NOT NULL,
  key TEXT NOT NULL,
  window_start INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (limiter, key, window_start)
);
)sql";

// A version's statements, run as one.
using Migration = std::vector<const char*>;

// Each entry moves a SQLite store one version up (PRAGMA user_version); never edit an entry once
// released.
const std::vector<Migration>& sqlite_migrations() {
    static const std::vector<Migration> list = {
        {kUsers, kSessions, kEmailCodes, kTranscriptions, kFeedback},
        // Before failed attempts were counted per client.
        {kPendingSignups, R"sql(
CREATE TABLE code_attempts (
  email TEXT NOT NULL COLLATE NOCASE,
  purpose TEXT NOT NULL,
  failures INTEGER NOT NULL,
  locked_until INTEGER NOT NULL,
  last_failure INTEGER NOT NULL,
  PRIMARY KEY (email, purpose)
);
DELETE FROM email_codes WHERE purpose = 'verify-email';
)sql",
         kSessionsExpiry},
        {"DROP TABLE code_attempts;", kCodeAttempts},
        {kAudioUsage},
    };
    return list;
}

// The same for a PostgreSQL store, with versions of its own (recorded in velmora_schema).
const std::vector<Migration>& postgres_migrations() {
    static const std::vector<Migration> list = {
        {kUsers, kSessions, kSessionsExpiry, kEmailCodes, "CREATE SEQUENCE transcriptions_seq;",
         kTranscriptions, kFeedback, kPendingSignups, kCodeAttempts, kAudioUsage, kRateCounts},
    };
    return list;
}

// SQLite's column kinds in PostgreSQL's words (whole words): INTEGER -> BIGINT, BLOB -> BYTEA, and
// COLLATE NOCASE left out.
std::string postgres_ddl(const std::string& sql) {
    std::string out;
    for (std::size_t i = 0; i < sql.size();) {
        std::size_t end = i;
        while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_'))
            ++end;
        if (end == i) {
            out += sql[i++];
            continue;
        }
        const std::string word = sql.substr(i, end - i);
        if (word == "INTEGER") {
            out += "BIGINT";
        } else if (word == "BLOB") {
            out += "BYTEA";
        } else if (word == "COLLATE" && sql.compare(end, 7, " NOCASE") == 0) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            end += 7;
        } else {
            out += word;
        }
        i = end;
    }
    return out;
}

std::string migration_sql(const Migration& m, Backend backend) {
    std::string sql;
    for (const char* part : m) sql += part;
    return backend == Backend::PostgreSQL ? postgres_ddl(sql) : sql;
}

// The advisory lock of every unit of work (and of migrations) on a PostgreSQL store.
constexpr const char* kStoreLock = "velmora-store";

// ?N placeholders (outside quoted text) become PostgreSQL's $N.
std::string pg_placeholders(const char* sql) {
    std::string out;
    bool quoted = false;
    for (const char* p = sql; *p; ++p) {
        if (*p == '\'') quoted = !quoted;
        out += (!quoted && *p == '?' && p[1] >= '0' && p[1] <= '9') ? '$' : *p;
    }
    return out;
}

constexpr auto kPoolWait = std::chrono::seconds(5);

// The connections this thread holds, by store (see StoreGate).
thread_local std::vector<std::pair<const Database*, PgConnection*>> held_connections;

// The connection of the calling thread's unit of work; outside one (opening, migrating, before the
// store is shared between threads) the first of the pool.
PgConnection& connection(Database& db) {
    for (auto it = held_connections.rbegin(); it != held_connections.rend(); ++it)
        if (it->first == &db) return *it->second;
    return *db.pool.front();
}

// Throws for a failed result; DbUnavailable when the connection is gone.
void pg_check(Database& store, PgConnection& db, PGresult* result, const char* what) {
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        if (!store.reachable) store.reachable = true;
        return;
    }
    std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(db.conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    PQclear(result);
    if (PQstatus(db.conn) != CONNECTION_OK) {
        store.reachable = false;
        throw DbUnavailable(std::string(what) + ": " + message);
    }
    throw DbError(std::string(what) + ": " + message);
}

std::string connection_error(PGconn* conn) {
    std::string message = conn ? PQerrorMessage(conn) : "out of memory";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// A connection that was lost is made again before the next statement (outside a transaction).
void pg_ensure_connected(Database& store, PgConnection& db) {
    if (PQstatus(db.conn) == CONNECTION_OK) return;
    // Within a transaction a new connection would run the rest of the unit outside it.
    if (db.in_transaction) throw DbUnavailable("database connection lost");
    PQreset(db.conn);
    if (PQstatus(db.conn) != CONNECTION_OK) {
        store.reachable = false;
        throw DbUnavailable("database unreachable: " + connection_error(db.conn));
    }
}

// A server that does not answer at all (a host gone from the network) would otherwise hold a
// connection attempt for minutes; a connect_timeout in the URL itself wins over this one.
constexpr const char* kConnectTimeoutSeconds = "10";

// Makes the connection, or makes it again when it was refused or lost.
void pg_connect(Database& db, PgConnection& c) {
    if (!c.conn) {
        const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* const values[] = {kConnectTimeoutSeconds, db.url.c_str(), nullptr};
        c.conn = PQconnectdbParams(keywords, values, 1);
    } else if (PQstatus(c.conn) != CONNECTION_OK) {
        PQreset(c.conn);
    } else {
        return;
    }
    if (PQstatus(c.conn) == CONNECTION_OK) PQclear(PQexec(c.conn, "SET client_min_messages = warning"));
}

// Creates the schema or moves it up to this build's version, in one transaction.
StoreAttempt pg_migrate(Database& db) {
    const std::string where = describe_location(db.url);
    try {
        // Instances starting together migrate one after the other.
        Transaction tx(db);
        exec(db, "CREATE TABLE IF NOT EXISTS velmora_schema (version BIGINT NOT NULL)");
        int current = 0;
        {
            Statement get(db, "SELECT version FROM velmora_schema");
            if (get.step())
                current = static_cast<int>(get.integer(0));
            else
                Statement(db, "INSERT INTO velmora_schema (version) VALUES (0)").run();
        }
        const auto& migrations = postgres_migrations();
        const int latest = static_cast<int>(migrations.size());
        if (current > latest)
            return {StoreAttempt::Unusable,
                    "Database " + where + " has schema version " + std::to_string(current) +
                        ", newer than this server understands (" + std::to_string(latest) + ")"};
        for (int v = current; v < latest; ++v)
            exec(db, migration_sql(migrations[static_cast<std::size_t>(v)], Backend::PostgreSQL).c_str());
        Statement(db, "UPDATE velmora_schema SET version = ?1").bind(1, std::int64_t{latest}).run();
        tx.commit();
    } catch (const DbUnavailable& e) {
        return {StoreAttempt::Unreachable, "Cannot prepare database " + where + ": " + e.what()};
    } catch (const DbError& e) {
        return {StoreAttempt::Unusable, "Cannot prepare database " + where + ": " + e.what()};
    }
    return {StoreAttempt::Ready, ""};
}

void check(Database& db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw DbError(std::string(what) + ": " + sqlite3_errmsg(db.handle));
}

}  // namespace

Database::~Database() {
    if (handle) sqlite3_close_v2(handle);
    for (auto& c : pool)
        if (c->conn) PQfinish(c->conn);
}

void StoreGate::lock() {
    if (db_.backend == Backend::SQLite) {
        db_.sqlite_mutex.lock();
        return;
    }
    if (!db_.ready) throw DbUnavailable("the database has not answered since the service started");
    std::unique_lock lock(db_.pool_mutex);
    if (!db_.pool_changed.wait_for(lock, kPoolWait, [this] { return !db_.idle.empty(); }))
        throw DbUnavailable("no database connection came free in " + std::to_string(kPoolWait.count()) +
                            " s");
    PgConnection* c = db_.idle.back();
    db_.idle.pop_back();
    held_connections.emplace_back(&db_, c);
}

void StoreGate::unlock() {
    if (db_.backend == Backend::SQLite) {
        db_.sqlite_mutex.unlock();
        return;
    }
    for (auto it = held_connections.rbegin(); it != held_connections.rend(); ++it)
        if (it->first == &db_) {
            PgConnection* c = it->second;
            held_connections.erase(std::next(it).base());
            {
                std::lock_guard lock(db_.pool_mutex);
                db_.idle.push_back(c);
            }
            db_.pool_changed.notify_one();
            return;
        }
}

bool is_postgres_url(const std::string& location) {
    return location.rfind("postgres://", 0) == 0 || location.rfind("postgresql://", 0) == 0;
}

std::string describe_location(const std::string& location) {
    if (!is_postgres_url(location)) return location;
    // postgres://user:password@host/db -> postgres://user@host/db
    const std::size_t scheme = location.find("://") + 3;
    const std::size_t at = location.find('@', scheme);
    const std::size_t slash = location.find('/', scheme);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return location;
    const std::size_t colon = location.find(':', scheme);
    if (colon == std::string::npos || colon > at) return location;
    return location.substr(0, colon) + location.substr(at);
}

int schema_version() { return static_cast<int>(sqlite_migrations().size()); }

std::string configure_postgres(Database& db, const std::string& url, int connections) {
    db.backend = Backend::PostgreSQL;
    db.url = url;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    PQconninfoFree(options);
    // libpq's words could quote part of the password: only the cleaned location is named.
    if (error) PQfreemem(error);
    if (!options) return "Malformed PostgreSQL URL " + describe_location(url);
    for (int i = 0; i < std::max(1, connections); ++i) {
        db.pool.push_back(std::make_unique<PgConnection>());
        db.idle.push_back(db.pool.back().get());
    }
    return "";
}

StoreAttempt connect_postgres(Database& db) {
    // Only this caller uses the pool until the store is ready. The rest of the pool is tried once
    // the first connection is made: a server that does not answer costs one timeout, not one each.
    PgConnection& first = *db.pool.front();
    pg_connect(db, first);
    if (PQstatus(first.conn) != CONNECTION_OK)
        return {StoreAttempt::Unreachable,
                "Cannot connect to " + describe_location(db.url) + ": " + connection_error(first.conn)};
    for (auto& c : db.pool) pg_connect(db, *c);
    StoreAttempt attempt = pg_migrate(db);
    if (attempt.outcome == StoreAttempt::Ready) {
        db.reachable = true;
        db.ready = true;
    }
    return attempt;
}

std::string open_database(Database& db, const std::string& path, int connections) {
    if (is_postgres_url(path)) {
        if (std::string error = configure_postgres(db, path, connections); !error.empty()) return error;
        return connect_postgres(db).error;
    }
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
            exec(db,
                 migration_sql(sqlite_migrations()[static_cast<std::size_t>(v)], Backend::SQLite).c_str());
            exec(db, ("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
            tx.commit();
        }
    } catch (const DbError& e) {
        return std::string("Cannot prepare database ") + path + ": " + e.what();
    }
    db.ready = true;
    return "";
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
    if (db_.backend == Backend::PostgreSQL) {
        pg_sql_ = pg_placeholders(sql);
        return;
    }
    check(db_, sqlite3_prepare_v2(db_.handle, sql, -1, &stmt_, nullptr), "prepare");
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
    if (result_) PQclear(result_);
}

Statement::Param& Statement::param(int index) {
    if (index < 1) throw DbError("bind: bad index");
    if (params_.size() < static_cast<std::size_t>(index)) params_.resize(static_cast<std::size_t>(index));
    return params_[static_cast<std::size_t>(index - 1)];
}

// PostgreSQL type oids of the parameters (pg_type.h).
constexpr unsigned kInt8Oid = 20, kTextOid = 25, kByteaOid = 17;

Statement& Statement::bind(int index, const std::string& value) {
    if (db_.backend == Backend::PostgreSQL) {
        param(index) = Param{value, kTextOid, false};
        return *this;
    }
    check(db_,
          sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
          "bind");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (db_.backend == Backend::PostgreSQL) {
        param(index) = Param{std::to_string(value), kInt8Oid, false};
        return *this;
    }
    check(db_, sqlite3_bind_int64(stmt_, index, value), "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    if (value) return bind(index, *value);
    if (db_.backend == Backend::PostgreSQL) {
        param(index) = Param{std::nullopt, kTextOid, false};
        return *this;
    }
    check(db_, sqlite3_bind_null(stmt_, index), "bind");
    return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    if (db_.backend == Backend::PostgreSQL) {
        param(index) = Param{std::string(static_cast<const char*>(data), size), kByteaOid, true};
        return *this;
    }
    check(db_, sqlite3_bind_blob(stmt_, index, data, static_cast<int>(size), SQLITE_TRANSIENT), "bind");
    return *this;
}

bool Statement::step() {
    if (db_.backend == Backend::PostgreSQL) {
        if (!result_) {
            PgConnection& c = connection(db_);
            pg_ensure_connected(db_, c);
            std::vector<unsigned> types;
            std::vector<const char*> values;
            std::vector<int> lengths, formats;
            for (const Param& p : params_) {
                types.push_back(p.type);
                values.push_back(p.value ? p.value->data() : nullptr);
                lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
                formats.push_back(p.binary ? 1 : 0);
            }
            PGresult* result = PQexecParams(c.conn, pg_sql_.c_str(), static_cast<int>(params_.size()),
                                            types.data(), values.data(), lengths.data(), formats.data(), 0);
            pg_check(db_, c, result, "statement");
            result_ = result;
            const char* affected = PQcmdTuples(result_);
            c.changes = affected && *affected ? std::atoll(affected) : 0;
        }
        ++row_;
        return row_ < PQntuples(result_);
    }
    int rc = sqlite3_step(stmt_);
    check(db_, rc, "step");
    return rc == SQLITE_ROW;
}

void Statement::run() {
    while (step()) {
    }
}

std::string Statement::text(int column) const {
    if (result_) {
        if (PQgetisnull(result_, row_, column)) return {};
        return std::string(PQgetvalue(result_, row_, column),
                           static_cast<std::size_t>(PQgetlength(result_, row_, column)));
    }
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::string Statement::blob(int column) const {
    if (result_) {
        if (PQgetisnull(result_, row_, column)) return {};
        std::size_t size = 0;
        unsigned char* bytes =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row_, column)), &size);
        if (!bytes) return {};
        std::string out(reinterpret_cast<const char*>(bytes), size);
        PQfreemem(bytes);
        return out;
    }
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const {
    if (result_)
        return PQgetisnull(result_, row_, column) ? 0 : std::atoll(PQgetvalue(result_, row_, column));
    return sqlite3_column_int64(stmt_, column);
}

bool Statement::is_null(int column) const {
    if (result_) return PQgetisnull(result_, row_, column) != 0;
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(Database& db, const std::string& lock) : db_(db) {
    if (db_.backend == Backend::PostgreSQL) {
        exec(db_, "BEGIN");
        connection(db_).in_transaction = true;
        try {
            Statement(db_, "SELECT pg_advisory_xact_lock(hashtext(?1))")
                .bind(1, lock.empty() ? std::string(kStoreLock) : std::string(kStoreLock) + ":" + lock)
                .run();
        } catch (...) {
            PgConnection& c = connection(db_);
            c.in_transaction = false;
            if (PQstatus(c.conn) == CONNECTION_OK) PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
        return;
    }
    exec(db_, "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (done_) return;
    if (db_.backend == Backend::PostgreSQL) {
        PgConnection& c = connection(db_);
        c.in_transaction = false;
        if (PQstatus(c.conn) == CONNECTION_OK) PQclear(PQexec(c.conn, "ROLLBACK"));
        return;
    }
    sqlite3_exec(db_.handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    exec(db_, "COMMIT");
    done_ = true;
    if (db_.backend == Backend::PostgreSQL) connection(db_).in_transaction = false;
}

void exec(Database& db, const char* sql) {
    if (db.backend == Backend::PostgreSQL) {
        PgConnection& c = connection(db);
        pg_ensure_connected(db, c);
        PGresult* result = PQexec(c.conn, sql);
        pg_check(db, c, result, "exec");
        PQclear(result);
        return;
    }
    char* err = nullptr;
    if (sqlite3_exec(db.handle, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : "unknown error";
        sqlite3_free(err);
        throw DbError(message);
    }
}

std::int64_t changes(Database& db) {
    if (db.backend == Backend::PostgreSQL) return connection(db).changes;
    return sqlite3_changes64(db.handle);
}

}  // namespace velmora_server
