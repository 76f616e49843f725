#pragma once
// Kept recordings: a dictation's FLAC is kept in the user's data folder from the moment its
// recording stops until its words have arrived, so a failed dictation (service down, an error,
// the program closed or killed while the text streamed) can be sent again. One "<id>.flac" and a
// small "<id>.json" record beside it per recording; the folder and files are the user's alone.
// Plain functions over a folder: callers on any thread; two calls on one id at once may race
// only to the same end (a remove that finds nothing is not an error).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/wire.h"

namespace velmora_desktop::transcribe::kept {

// At most this many recordings and bytes are kept; the oldest go first.
struct Limits {
    std::size_t max_count = 20;
    std::uintmax_t max_bytes = 200ull * 1024 * 1024;
};

struct Record {
    std::string id;                   // "<created ms>-<8 hex>": sorts by time, names both files
    std::int64_t created_ms = 0;      // when the recording stopped (Unix ms)
    std::int64_t duration_ms = 0;     // the audio's length, from the FLAC header
    std::string insert_method;        // "typing" or "clipboard", as it was at the release
    std::string outcome = "sending";  // "sending", then the failure's text once one is known
    std::uintmax_t bytes = 0;         // the FLAC file's size
    bool readable = true;             // false: the file is damaged; it can only be discarded
};

// The length of a FLAC stream from its STREAMINFO block; none when `flac` is no FLAC stream.
std::optional<std::int64_t> flac_duration_ms(const std::uint8_t* data, std::size_t size);

// A well-formed id (also what keeps a page's argument inside the folder).
bool valid_id(const std::string& id);

struct Saved {
    std::optional<Record> record;      // none on failure
    std::string error;                 // why nothing was kept
    std::vector<std::string> dropped;  // ids removed to stay within the limits
};

// Keeps `flac` (written atomically, the record after it) and drops the oldest beyond `limits`.
// `now_ms` names it; a clock set back cannot make two recordings share a name.
Saved save(const std::filesystem::path& folder, const Bytes& flac, const std::string& insert_method,
           std::int64_t now_ms, const Limits& limits);

// Waits until both files of `id` are on the disk (save leaves that to the caller: it costs the
// disk's flush time, which need not hold up the upload). Returns the error.
std::optional<std::string> flush(const std::filesystem::path& folder, const std::string& id);

// Every kept recording, newest first. A FLAC file that is not FLAC, or a missing or damaged
// record, still lists (unreadable, or with what the FLAC file says) so it can be discarded.
// Temporary files of an interrupted write are not listed.
std::vector<Record> list(const std::filesystem::path& folder);

struct Read {
    std::optional<Bytes> flac;
    std::string error;
};
Read read(const std::filesystem::path& folder, const std::string& id);

// Writes the record's outcome; the FLAC file stays as it is.
std::optional<std::string> set_outcome(const std::filesystem::path& folder, const std::string& id,
                                       const std::string& outcome);

// Removes both files of `id`; a recording already gone is no error.
std::optional<std::string> remove(const std::filesystem::path& folder, const std::string& id);
// Removes every kept recording and any temporary file left by an interrupted write.
std::optional<std::string> remove_all(const std::filesystem::path& folder);

Json to_json(const Record& record);

}  // namespace velmora_desktop::transcribe::kept
