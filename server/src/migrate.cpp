/*
 * Copies the tables of a SQLite store into a PostgreSQL store, row by row. copy_store checks the
 * direction, opens both databases and walks the fixed table list; copy_table builds one SELECT and
 * one INSERT from each layout and commits in batches. Rows that conflict with existing ones are
 * skipped, which is what lets a second run continue after a failed one. When the tables are done,
 * the sequence that numbers transcriptions is moved past the copied rows.
 */
#include "migrate.h"

#include <memory>

#include "db.h"

namespace velmora_server {
namespace {

// A table as it is copied: its columns, each t(ext), n(ullable text), i(nteger) or b(lob).
struct TableLayout {
    const char* name;
    // The position in this list is both the SELECT result column and, plus one, the INSERT
    // parameter. The letter picks the read and bind calls in copy_table, where a letter other than
    // i, b or n is treated as plain text.
    std::vector<std::pair<const char*, char>> columns;
};

// In an order that keeps every reference valid.
const std::vector<TableLayout>& tables() {
    static const std::vector<TableLayout> list = {
        {"users",
         {{"id", 't'},
          {"name", 't'},
          {"email", 'n'},
          {"password_hash", 'n'},
          {"email_verified", 'i'},
          {"is_anonymous", 'i'},
          {"preferred_language", 't'},
          {"writing_style", 't'},
          {"created_at", 't'}}},
        {"sessions", {{"token_hash", 'b'}, {"user_id", 't'}, {"created_at", 't'}, {"expires_at", 'i'}}},
        {"transcriptions",
         {{"id", 't'},
          {"user_id", 't'},
          {"raw_transcript", 't'},
          {"polished_text", 't'},
          {"language", 't'},
          {"requested_language", 't'},
          {"enhancement_level", 't'},
          {"status", 't'},
          {"audio_ms", 'i'},
          {"processing_ms", 'i'},
          {"created_at", 't'},
          {"seq", 'i'}}},
        {"feedback",
         {{"id", 't'},
          {"user_id", 'n'},
          {"category", 't'},
          {"message", 't'},
          {"source", 't'},
          {"contactable", 'i'},
          {"created_at", 't'}}},
        {"email_codes",
         {{"email", 't'}, {"purpose", 't'}, {"code_hash", 'b'}, {"expires_at", 'i'}, {"attempts", 'i'}}},
        {"pending_signups",
         {{"code_hash", 'b'},
          {"email", 't'},
          {"user_id", 't'},
          {"upgrade_guest", 'i'},
          {"name", 't'},
          {"password_hash", 't'},
          {"expires_at", 'i'},
          {"created_at", 'i'}}},
        {"code_attempts",
         {{"email", 't'},
          {"purpose", 't'},
          {"client", 't'},
          {"failures", 'i'},
          {"locked_until", 'i'},
          {"last_failure", 'i'}}},
        {"audio_usage", {{"user_id", 't'}, {"day", 'i'}, {"audio_ms", 'i'}}},
    };
    return list;
}

// Limits how much an interruption can undo: 1200 new rows are committed as 500, 500 and 200, and a
// failure loses only the batch in progress.
constexpr int kRowsPerTransaction = 500;

TableCopy copy_table(Database& from, Database& to, const TableLayout& layout) {
    TableCopy count{layout.name};
    // The statements are made from the fixed table list above, never from input.
    std::string columns, placeholders;
    // For sessions this gives "token_hash, user_id, created_at, expires_at" and "?1, ?2, ?3, ?4".
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        columns += (i ? ", " : "") + std::string(layout.columns[i].first);
        placeholders += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    const std::string select = "SELECT " + columns + " FROM " + layout.name;
    // No conflict target is named, so a clash on any unique key skips the row instead of failing
    // the batch.
    const std::string insert = "INSERT INTO " + std::string(layout.name) + " (" + columns + ") VALUES (" +
                               placeholders + ") ON CONFLICT DO NOTHING";
    Statement rows(from, select.c_str());
    std::unique_ptr<Transaction> tx;
    int in_tx = 0;
    while (rows.step()) {
        // Opened only when a row is waiting, so an empty table, or one whose last batch was
        // exactly full, leaves no empty transaction behind.
        if (!tx) tx = std::make_unique<Transaction>(to);
        Statement add(to, insert.c_str());
        for (std::size_t i = 0; i < layout.columns.size(); ++i) {
            const int column = static_cast<int>(i);
            // Result columns count from 0, parameters from 1.
            const int index = column + 1;
            switch (layout.columns[i].second) {
                case 'i':
                    add.bind(index, rows.integer(column));
                    break;
                case 'b': {
                    const std::string bytes = rows.blob(column);
                    add.bind_blob(index, bytes.data(), bytes.size());
                    break;
                }
                case 'n':
                    add.bind(index, rows.optional_text(column));
                    break;
                default:
                    add.bind(index, rows.text(column));
            }
        }
        add.run();
        ++count.read;
        // A row skipped by the conflict clause adds nothing here but was counted as read, so the
        // gap between the two totals is the rows already present.
        count.copied += changes(to);
        if (++in_tx == kRowsPerTransaction) {
            tx->commit();
            tx.reset();
            in_tx = 0;
        }
    }
    // Commits the last, partly filled batch; without it up to 499 rows of a table would be
    // missing.
    if (tx) tx->commit();
    return count;
}

}  // namespace

std::vector<TableCopy> copy_store(const std::string& from, const std::string& to, std::string& error) {
    std::vector<TableCopy> counts;
    // Checked before either store is opened, so swapped arguments create or change nothing.
    if (is_postgres_url(from) || !is_postgres_url(to)) {
        error = "copy from a SQLite file to a postgres:// URL";
        return counts;
    }
    Database source, target;
    // The assignment also clears an old text in `error`, so after a full copy the caller finds it
    // empty.
    if (error = open_database(source, from); !error.empty()) return counts;
    if (error = open_database(target, to); !error.empty()) return counts;
    // A DbError ends the whole run. The counts then cover only the tables finished before it: the
    // failing table is absent from them, though its committed batches stay in the target. The
    // sequence is set last and never moved back: with a highest copied seq of 40 and a sequence at
    // 90, it stays at 90.
    try {
        for (const TableLayout& layout : tables()) counts.push_back(copy_table(source, target, layout));
        // New transcriptions are numbered after the copied ones.
        exec(target,
             "SELECT setval('transcriptions_seq', GREATEST((SELECT COALESCE(MAX(seq), 0) FROM "
             "transcriptions), "
             "(SELECT last_value FROM transcriptions_seq)))");
    } catch (const DbError& e) {
        error = e.what();
    }
    return counts;
}

}  // namespace velmora_server
