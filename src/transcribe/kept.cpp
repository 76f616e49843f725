/*
 * Keeps recordings as pairs of files in one folder, with no list in memory: the folder itself is
 * the state, read afresh by `list`. The FLAC file is what makes a recording exist; its JSON record
 * only adds details, and `load` fills gaps from the file name and the FLAC header. `save` writes
 * the FLAC, then the record, then lets `enforce` drop old pairs through `list` and `remove`. Ids
 * given by callers pass `valid_id` before they become part of a path.
 */
#include "transcribe/kept.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "base/log.h"
#include "platform/files.h"

namespace velmora_desktop::transcribe::kept {
namespace fs = std::filesystem;
namespace {

// Caps what `load` reads into memory for one record; a larger record counts as unreadable and the
// fallback values stay.
constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;

fs::path flac_path(const fs::path& folder, const std::string& id) { return folder / (id + ".flac"); }
fs::path record_path(const fs::path& folder, const std::string& id) { return folder / (id + ".json"); }

// Takes eight hex digits from one random number, lowest four bits first: 0x1234abcd gives
// "dcba4321". Lowercase matters, since `valid_id` refuses capitals.
std::string random_suffix() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string out;
    for (unsigned value = random(), i = 0; i < 8; ++i, value >>= 4) out += kHex[value & 15];
    return out;
}

// Checks the size before allocating, so a file over `limit` costs no memory. A file that shrinks
// between the size check and the read fails instead of coming back padded with zeros.
std::optional<Bytes> read_file(const fs::path& path, std::uintmax_t limit, std::string& error) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read " + path.filename().string() + ": " + ec.message();
        return std::nullopt;
    }
    if (size > limit) {
        error = path.filename().string() + " is too large";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    Bytes data(static_cast<std::size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
        error = "cannot read " + path.filename().string();
        return std::nullopt;
    }
    return data;
}

// Reads the leading digits and stops at the first other character: "1700000000123-ab12cd34" gives
// 1700000000123. An id that starts with a letter or '-' gives 0.
std::int64_t created_from_id(const std::string& id) {
    std::int64_t ms = 0;
    for (char c : id) {
        if (c < '0' || c > '9') break;
        ms = ms * 10 + (c - '0');
    }
    return ms;
}

// The record as stored; what it lacks or gets wrong is taken from the FLAC file and the name.
Record load(const fs::path& folder, const std::string& id) {
    Record r;
    r.id = id;
    r.created_ms = created_from_id(id);
    std::error_code ec;
    r.bytes = fs::file_size(flac_path(folder, id), ec);
    std::string error;
    // The header is all the list needs; the whole file is read only to send it.
    std::ifstream in(flac_path(folder, id), std::ios::binary);
    // Exactly the 42 bytes `flac_duration_ms` asks for. A shorter file gives a lower gcount, which
    // that function refuses, so the recording is listed as unreadable.
    std::uint8_t head[42] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto duration = flac_duration_ms(head, static_cast<std::size_t>(in.gcount()));
    if (ec || !duration) {
        r.readable = false;
        log::transcribe().warn("Kept recording {} is damaged or unreadable; it can only be discarded", id);
    } else {
        r.duration_ms = *duration;
    }
    // A record that cannot be read is passed over without a log line: the time from the id stays,
    // the insert method stays empty and the outcome stays "sending".
    if (auto text = read_file(record_path(folder, id), kMaxRecordBytes, error)) {
        wire::ParseResult parsed = wire::parse(std::string(text->begin(), text->end()));
        const Json& j = parsed.value ? *parsed.value : Json();
        if (j.is_object()) {
            // Each field is taken only when its type fits, so one bad field does not cost the
            // others. The stored durationMs is not read back, because the FLAC header has already
            // given the length.
            if (j.contains("createdMs") && j["createdMs"].is_number_integer()) r.created_ms = j["createdMs"];
            if (j.contains("insertMethod") && j["insertMethod"].is_string())
                r.insert_method = j["insertMethod"];
            if (j.contains("outcome") && j["outcome"].is_string()) r.outcome = j["outcome"];
        } else {
            log::transcribe().warn("The record of kept recording {} is damaged; the recording stays", id);
        }
    }
    return r;
}

std::optional<std::string> write_record(const fs::path& folder, const Record& r) {
    // The id, size and readable flag are left out: `load` gets them from the name and the FLAC
    // file.
    Json j = Json::object();
    j["createdMs"] = r.created_ms;
    j["durationMs"] = r.duration_ms;
    j["insertMethod"] = r.insert_method;
    j["outcome"] = r.outcome;
    const std::string text = j.dump();
    return platform::write_private_file(record_path(folder, r.id),
                                        reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Drops the oldest recordings until at most `limits` remain, `keep` (the one just saved) last of all.
std::vector<std::string> enforce(const fs::path& folder, const std::string& keep, const Limits& limits) {
    // Listed after the new files are written, so the count and total already include `keep`. With
    // 21 listed and a limit of 20, one recording goes.
    std::vector<Record> all = list(folder);  // newest first
    std::uintmax_t total = 0;
    for (const Record& r : all) total += r.bytes;
    std::vector<std::string> dropped;
    std::size_t count = all.size();
    for (auto it = all.rbegin(); it != all.rend() && (count > limits.max_count || total > limits.max_bytes);
         ++it) {
        // After the clock is set back, the recording just saved can sort as the oldest; without
        // this line it would be deleted at once. It also stays when it exceeds the byte limit on
        // its own.
        if (it->id == keep) continue;
        // When a removal fails, the totals stay as they are and the loop moves on to the next
        // newer recording.
        if (remove(folder, it->id)) continue;
        log::transcribe().info(
            "Kept recording {} dropped ({} kept, {} bytes): the oldest go first past {} "
            "recordings or {} bytes",
            it->id, count, total, limits.max_count, limits.max_bytes);
        dropped.push_back(it->id);
        total -= it->bytes;
        --count;
    }
    return dropped;
}

}  // namespace

// The mask on d[4] ignores the top bit, which only marks the last metadata block. A sample count
// of 0 gives a length of 0, not none, so such a file still counts as readable.
std::optional<std::int64_t> flac_duration_ms(const std::uint8_t* d, std::size_t size) {
    // "fLaC", a metadata block header whose type is STREAMINFO (0), then its 34 bytes.
    if (size < 42 || d[0] != 'f' || d[1] != 'L' || d[2] != 'a' || d[3] != 'C' || (d[4] & 0x7f) != 0)
        return std::nullopt;
    const std::uint8_t* s = d + 8;
    // The rate is 20 bits across three bytes: 0x0a, 0xc4 and a high half of 4 give 0xac44, which
    // is 44100.
    const std::uint32_t rate = (std::uint32_t(s[10]) << 12) | (std::uint32_t(s[11]) << 4) | (s[12] >> 4);
    // The sample count has 36 bits, the top four in the low half of s[13], so it needs 64-bit
    // shifts.
    const std::uint64_t samples = (std::uint64_t(s[13] & 0x0f) << 32) | (std::uint64_t(s[14]) << 24) |
                                  (std::uint64_t(s[15]) << 16) | (std::uint64_t(s[16]) << 8) | s[17];
    if (rate == 0) return std::nullopt;
    // 36 bits times 1000 still fits in 64. 66150 samples at 44100 give 1500 ms; fractions are cut
    // off.
    return static_cast<std::int64_t>(samples * 1000 / rate);
}

// With no dot, slash or backslash allowed, an id cannot name a parent or another folder. The check
// is looser than the form `save` makes: it looks at characters and length, not at where the '-'
// stands.
bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > 40) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

Saved save(const fs::path& folder, const Bytes& flac, const std::string& insert_method, std::int64_t now_ms,
           const Limits& limits) {
    Saved out;
    // Checked before the disk is touched, so bad input leaves neither folder nor file behind.
    const auto duration = flac_duration_ms(flac.data(), flac.size());
    if (!duration) {
        out.error = "not a FLAC recording";
        return out;
    }
    if (auto error = platform::make_private_folder(folder)) {
        out.error = *error;
        return out;
    }
    Record r;
    // The random part keeps two recordings of the same millisecond apart.
    r.id = std::to_string(now_ms) + "-" + random_suffix();
    r.created_ms = now_ms;
    r.duration_ms = *duration;
    r.insert_method = insert_method;
    r.bytes = flac.size();
    if (auto error = platform::write_private_file(flac_path(folder, r.id), flac.data(), flac.size())) {
        out.error = *error;
        return out;
    }
    // Without its record the recording still lists, from its FLAC header; keeping it matters more.
    if (auto error = write_record(folder, r))
        log::transcribe().warn("Kept recording {} has no record beside it: {}", r.id, *error);
    out.dropped = enforce(folder, r.id, limits);
    // Moved only now, because `enforce` still needs the id.
    out.record = std::move(r);
    return out;
}

std::vector<Record> list(const fs::path& folder) {
    std::vector<Record> out;
    std::error_code ec;
    // A folder that does not exist sets `ec` and gives an empty list; an error on the way ends the
    // list with what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // Going by the FLAC files means a record left without one is not listed.
        if (p.extension() != ".flac") continue;
        const std::string id = p.stem().string();
        if (!valid_id(id)) continue;
        out.push_back(load(folder, id));
    }
    // Equal times fall back to the id, so the order is the same on each call.
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
        return a.created_ms != b.created_ms ? a.created_ms > b.created_ms : a.id > b.id;
    });
    return out;
}

Read read(const fs::path& folder, const std::string& id) {
    if (!valid_id(id)) return {std::nullopt, "no such kept recording"};
    Read out;
    std::error_code ec;
    if (!fs::exists(flac_path(folder, id), ec)) return {std::nullopt, "no such kept recording"};
    out.flac = read_file(flac_path(folder, id), 512ull * 1024 * 1024, out.error);
    // The header test `load` uses, so a recording listed as unreadable is refused here too. The
    // reset keeps the result to either data or an error.
    if (out.flac && !flac_duration_ms(out.flac->data(), out.flac->size())) {
        out.flac.reset();
        out.error = "the kept recording is damaged";
    }
    if (!out.flac) log::transcribe().warn("Kept recording {} skipped: {}", id, out.error);
    return out;
}

std::optional<std::string> flush(const fs::path& folder, const std::string& id) {
    if (!valid_id(id)) return "no such kept recording";
    // Stops at the first error: if the FLAC flush fails, the record is not flushed.
    if (auto error = platform::flush_to_disk(flac_path(folder, id))) return error;
    return platform::flush_to_disk(record_path(folder, id));
}

std::optional<std::string> set_outcome(const fs::path& folder, const std::string& id,
                                       const std::string& outcome) {
    if (!valid_id(id)) return "no such kept recording";
    std::error_code ec;
    // Without this check, a late outcome for a removed recording would write a record with no FLAC
    // beside it.
    if (!fs::exists(flac_path(folder, id), ec)) return "no such kept recording";
    // Loading first carries the other fields over, and it rebuilds a missing or damaged record
    // from the fallback values.
    Record r = load(folder, id);
    r.outcome = outcome.substr(0, 500);
    return write_record(folder, r);
}

std::optional<std::string> remove(const fs::path& folder, const std::string& id) {
    if (!valid_id(id)) return "no such kept recording";
    std::error_code flac_ec, record_ec;
    // Both removals are tried before either error is looked at, so a FLAC file that will not go
    // does not keep its record. A missing file sets no error code.
    fs::remove(flac_path(folder, id), flac_ec);
    fs::remove(record_path(folder, id), record_ec);
    if (flac_ec) return "cannot remove the kept recording: " + flac_ec.message();
    if (record_ec) return "cannot remove the kept recording's record: " + record_ec.message();
    return std::nullopt;
}

std::optional<std::string> remove_all(const fs::path& folder) {
    std::error_code ec;
    std::optional<std::string> first_error;
    // Paths are collected first because deleting while a directory is being walked may or may not
    // show up in the walk.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        files.push_back(it->path());
    for (const fs::path& p : files) {
        const std::string name = p.filename().string();
        // Goes by extension alone, not by `valid_id`, so it also takes files that `list` skips.
        const bool ours = p.extension() == ".flac" || p.extension() == ".json" || p.extension() == ".part";
        if (!ours) continue;
        std::error_code remove_ec;
        fs::remove(p, remove_ec);
        // A file that cannot be removed does not stop the rest; the first error is the one
        // returned.
        if (remove_ec && !first_error) first_error = "cannot remove " + name + ": " + remove_ec.message();
    }
    return first_error;
}

Json to_json(const Record& r) {
    // Unlike `write_record`, this also carries the id, the size and the readable flag.
    Json j = Json::object();
    j["id"] = r.id;
    j["createdMs"] = r.created_ms;
    j["durationMs"] = r.duration_ms;
    j["insertMethod"] = r.insert_method;
    j["outcome"] = r.outcome;
    j["bytes"] = r.bytes;
    j["readable"] = r.readable;
    return j;
}

}  // namespace velmora_desktop::transcribe::kept
