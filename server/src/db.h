#pragma once
// Thin database layer over SQLite (the default, one file) or PostgreSQL (libpq, for several
// instances on one database): one connection, parameterised statements only, the schema created
// and migrated on open. Statements are written once with ?N placeholders for both. Every store
// function takes `Database::mutex` for its whole unit of work, so the connection is used by one
// request thread at a time.
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace velmora_server {

struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The database server cannot be reached (answered 503; the next statement tries to reconnect).
struct DbUnavailable : DbError {
    using DbError::DbError;
};

enum class Backend { SQLite, PostgreSQL };

// One PostgreSQL connection of a store's pool.
struct PgConnection {
    PGconn* conn = nullptr;
    std::int64_t changes = 0;  // rows the last statement changed
    bool in_transaction = false;
};

struct Database;

// What every store function holds for its unit of work (`std::lock_guard lock(db.mutex)`). On
// SQLite a mutex: one unit at a time on the one connection. On PostgreSQL a connection of the pool
// becomes the calling thread's for the unit, so units run side by side, one per connection; when
// none comes free within kPoolWait, lock() throws DbUnavailable (answered 503).
class StoreGate {
public:
    explicit StoreGate(Database& db) : db_(db) {}
    void lock();
    void unlock();

private:
    Database& db_;
};

struct Database {
    Backend backend = Backend::SQLite;
    // Connected with its schema current. A PostgreSQL store that could not be reached at start is
    // not ready until a later attempt (connect_postgres) succeeds; until then every unit of work
    // throws DbUnavailable at once, without touching the network.
    std::atomic<bool> ready{false};
    // PostgreSQL: false from a connection found lost or refused until one succeeds again.
    std::atomic<bool> reachable{true};
    std::string url;            // PostgreSQL
    sqlite3* handle = nullptr;  // SQLite
    std::mutex sqlite_mutex;
    std::vector<std::unique_ptr<PgConnection>> pool;  // PostgreSQL
    std::vector<PgConnection*> idle;
    std::mutex pool_mutex;
    std::condition_variable pool_changed;
    StoreGate mutex{*this};
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();
};

// "postgres://..." and "postgresql://..." name a PostgreSQL database; anything else is a SQLite file.
bool is_postgres_url(const std::string& location);
// The location as it may be logged: a URL without its password.
std::string describe_location(const std::string& location);

// Opens (creating a SQLite file and its folder when missing) and migrates; a PostgreSQL store
// gets `connections` connections. Returns an error text or "".
std::string open_database(Database& db, const std::string& location, int connections = 1);

// A PostgreSQL store in two steps, for a service that starts before its database answers:
// configure_postgres checks the URL and makes the pool without connecting (an error text for a
// malformed URL, else ""); each connect_postgres then tries to connect the pool and create or
// migrate the schema (under the store's advisory lock, so instances starting together migrate one
// after the other), and on success makes the store ready.
std::string configure_postgres(Database& db, const std::string& url, int connections);
struct StoreAttempt {
    enum Outcome {
        Ready,
        Unreachable,  // the server did not answer, or was lost on the way: worth trying again
        Unusable,     // it answered, but this build cannot use the store (e.g. a newer schema)
    } outcome;
    std::string error;  // for the log, without the password
};
StoreAttempt connect_postgres(Database& db);

// Highest schema version this build knows (the same for both kinds of store).
int schema_version();

class Statement {
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind_blob(int index, const void* data, std::size_t size);

    bool step();  // true while a row is available; throws DbError on failure
    void run();   // step to completion

    std::string text(int column) const;
    std::string blob(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::int64_t integer(int column) const;
    bool is_null(int column) const;

private:
    struct Param {
        std::optional<std::string> value;
        unsigned type = 0;  // PostgreSQL type oid
        bool binary = false;
    };
    Param& param(int index);

    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
    // PostgreSQL: the statement runs at the first step() and its rows are read from the result.
    std::string pg_sql_;
    std::vector<Param> params_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

// One unit of work: SQLite BEGIN IMMEDIATE (one writer at a time); PostgreSQL BEGIN with a
// transaction-scoped advisory lock, so compound checks run one at a time across every instance on
// the database, as they do in one SQLite file. `lock` names a narrower lock (e.g. one counter's
// key): units with different names run side by side. ROLLBACK on destruction unless commit() ran.
class Transaction {
public:
    explicit Transaction(Database& db, const std::string& lock = "");
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

void exec(Database& db, const char* sql);
std::int64_t changes(Database& db);

}  // namespace velmora_server
