/*
 * Writes user settings, transcriptions and feedback, and reads transcriptions back, through
 * Statement objects on SQLite or PostgreSQL. Each function takes db.mutex before its first
 * statement and holds it until it returns, so calls on one Database take turns. Where the backends
 * need different SQL, db.backend picks the text while the binds stay the same, so both variants
 * must keep the same parameter numbers.
 */
#include "store.h"

namespace velmora_server {

void set_preferred_language(Database& db, const std::string& user_id, const std::string& language) {
    std::lock_guard lock(db.mutex);
    // Parameters are bound by number, not by place in the text, so ?1 is the id although it comes
    // last. An id that matches no row updates nothing, and this function does not check for that.
    Statement(db, "UPDATE users SET preferred_language = ?2 WHERE id = ?1")
        .bind(1, user_id)
        .bind(2, language)
        .run();
}

void set_writing_style(Database& db, const std::string& user_id, const std::string& style) {
    std::lock_guard lock(db.mutex);
    Statement(db, "UPDATE users SET writing_style = ?2 WHERE id = ?1").bind(1, user_id).bind(2, style).run();
}

// Both variants compute seq inside the SQL, so it is not bound: the eleven binds cover id to
// created_at. In an empty SQLite table MAX(rowid) is NULL, and COALESCE makes the first seq 1.
void insert_transcription(Database& db, const Transcription& t) {
    std::lock_guard lock(db.mutex);
    // `seq` orders records of equal timestamps, so "newest first" is exact; MAX(rowid) is a
    // lookup at the end of the table, not a scan. PostgreSQL has a sequence for it.
    Statement(
        db, db.backend == Backend::PostgreSQL
                ? "INSERT INTO transcriptions (id, user_id, raw_transcript, polished_text, language, "
                  "requested_language, enhancement_level, status, audio_ms, processing_ms, created_at, "
                  "seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, nextval('transcriptions_seq'))"
                : "INSERT INTO transcriptions (id, user_id, raw_transcript, polished_text, language, "
                  "requested_language, "
                  "enhancement_level, status, audio_ms, processing_ms, created_at, seq) VALUES "
                  "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                  "(SELECT COALESCE(MAX(rowid), 0) + 1 FROM transcriptions))")
        .bind(1, t.id)
        .bind(2, t.user_id)
        .bind(3, t.raw_transcript)
        .bind(4, t.polished_text)
        .bind(5, t.language)
        .bind(6, t.requested_language)
        .bind(7, t.enhancement_level)
        .bind(8, t.status)
        .bind(9, t.audio_ms)
        .bind(10, t.processing_ms)
        .bind(11, t.created_at)
        .run();
}

// A user without transcriptions gets an empty vector.
std::vector<Transcription> list_transcriptions(Database& db, const std::string& user_id, int limit) {
    std::lock_guard lock(db.mutex);
    // The column order here fixes the indexes read below: a column added in the middle shifts the
    // later ones.
    Statement s(
        db,
        "SELECT id, user_id, raw_transcript, polished_text, language, requested_language, enhancement_level, "
        "status, audio_ms, processing_ms, created_at FROM transcriptions WHERE user_id = ?1 "
        "ORDER BY seq DESC LIMIT ?2");
    s.bind(1, user_id).bind(2, std::int64_t{limit});
    std::vector<Transcription> out;
    while (s.step()) {
        Transcription t;
        t.id = s.text(0);
        t.user_id = s.text(1);
        t.raw_transcript = s.text(2);
        t.polished_text = s.text(3);
        t.language = s.text(4);
        t.requested_language = s.text(5);
        t.enhancement_level = s.text(6);
        t.status = s.text(7);
        t.audio_ms = s.integer(8);
        t.processing_ms = s.integer(9);
        t.created_at = s.text(10);
        out.push_back(std::move(t));
    }
    return out;
}

// Returns the new id, or nullopt with nothing written when the message would take the user past
// max_stored_bytes. The sum and the insert run under one lock, so two calls on the same Database
// cannot both count the same free room.
std::optional<std::string> insert_feedback(Database& db, const Feedback& f, std::int64_t max_stored_bytes) {
    const std::string id = new_id();
    std::lock_guard lock(db.mutex);
    // Sizes are summed in bytes to match message.size(): without the cast, SQLite's length()
    // counts characters, so "é" would count 1 instead of its 2 UTF-8 bytes. COALESCE turns the
    // NULL sum before a user's first message into 0.
    Statement stored(db,
                     db.backend == Backend::PostgreSQL
                         ? "SELECT COALESCE(SUM(octet_length(message)), 0) FROM feedback WHERE user_id = ?1"
                         : "SELECT COALESCE(SUM(length(CAST(message AS BLOB))), 0) FROM feedback WHERE "
                           "user_id = ?1");
    stored.bind(1, f.user_id);
    // Filling the room exactly is allowed: with 990 bytes stored and a limit of 1000, 10 more fit
    // and 11 are refused.
    if (stored.step() && stored.integer(0) + static_cast<std::int64_t>(f.message.size()) > max_stored_bytes)
        return std::nullopt;
    Statement(db,
              "INSERT INTO feedback (id, user_id, category, message, source, contactable, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, id)
        .bind(2, f.user_id)
        .bind(3, f.category)
        .bind(4, f.message)
        .bind(5, f.source)
        .bind(6, std::int64_t{f.contactable ? 1 : 0})
        .bind(7, iso_now_ms())
        .run();
    return id;
}

}  // namespace velmora_server
