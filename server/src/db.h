#pragma once
// Thin SQLite layer: one connection, parameterised statements only, schema migrations on open.
// Every store function takes `Database::mutex` for its whole unit of work, so the connection is
// used by one request thread at a time.
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora_server {

struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Database {
    sqlite3* handle = nullptr;
    std::mutex mutex;
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();
};

// Opens (creating the file and its folder when missing) and migrates. Returns an error text or "".
std::string open_database(Database& db, const std::string& path);

// Highest schema version this build knows.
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
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() ran.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

void exec(Database& db, const char* sql);
std::int64_t changes(Database& db);

}  // namespace velmora_server
