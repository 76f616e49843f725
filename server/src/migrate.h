#pragma once
// Copying a SQLite store into a PostgreSQL one, for a team that outgrows one instance.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora_server {

struct TableCopy {
    std::string table;
    std::int64_t read = 0;    // rows in the SQLite store
    std::int64_t copied = 0;  // rows added to PostgreSQL (the others were there already)
};

// Copies every row of the SQLite store `from` into the PostgreSQL store `to` (both are created and
// migrated to this build's schema when needed). Rows whose key is already there are left as they
// are, so a copy that was interrupted is finished by running it again, with nothing doubled.
// Sets `error` and stops at the first failure.
std::vector<TableCopy> copy_store(const std::string& from, const std::string& to, std::string& error);

}  // namespace velmora_server
