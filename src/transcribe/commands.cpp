/*
 * Hands transcription requests to the upload and storage code and packs the results into an
 * Outcome. A finished recording either completes the upload begun while it was being made or is
 * sent whole as a new stream. The recordings on disk are worked on by id: one is saved, listed,
 * sent again, marked or removed, with the folder read anew from the shared ServiceState at every
 * call. Without a folder, listing gives an empty array and discarding everything succeeds, while
 * the other commands on kept recordings fail.
 */
#include "transcribe/commands.h"

#include <chrono>

#include "base/log.h"
#include "base/runtime.h"
#include "platform/desktop_windows.h"
#include "transcribe/kept.h"
#include "transcribe/live.h"
#include "transcribe/transcription.h"
#include "typing/typing.h"

namespace velmora_desktop::commands {

Outcome transcribe_stream(const AppHandle& app, transcribe::ServiceState& state, Bytes audio_data,
                          std::optional<std::string> language, std::optional<std::string> enhancement_level,
                          bool type_direct, std::optional<std::uint64_t> focus_at_release) {
    // Tokens are typed through type_token, and focused_window lets the dispatcher compare the
    // focus now with focus_at_release before typing one. With no value for the release, that
    // comparison is skipped and typing goes on.
    transcribe::Options options{{}, typing::type_token, platform::focused_window};
    options.focus_at_release = focus_at_release;
    // The recording went to the service while it was made: only its end is sent now.
    if (auto live = transcribe::finish_live(app, state, audio_data, language, enhancement_level, type_direct,
                                            options))
        return std::move(*live);
    // Reached when finish_live returned nothing: the whole recording is then sent with the same
    // settings and options.
    return transcribe::open_stream(app, state, audio_data, language, enhancement_level, type_direct, options);
}

// Replaces only the second half of last_asked. An absent level is stored as well, so it clears an
// earlier one.
Outcome set_enhancement_level(transcribe::ServiceState& state, std::optional<std::string> enhancement_level) {
    state.last_asked.with([&](auto& asked) { asked.second = std::move(enhancement_level); });
    return Outcome::none();
}

Outcome transcribe(const AppHandle&, transcribe::ServiceState& state, Bytes audio_data,
                   std::optional<std::string> language, std::optional<std::string> enhancement_level) {
    return transcribe::transcribe_audio(state, audio_data, language, enhancement_level, {});
}

namespace {

constexpr const char* kNoFolder = "no data folder to keep recordings in";

std::optional<std::filesystem::path> folder(transcribe::ServiceState& state) {
    return state.kept_folder.get();
}

// The kept functions report failure as a text and success as an empty optional, which this maps
// onto an Outcome.
Outcome done_or_fail(const std::optional<std::string>& error) {
    return error ? Outcome::fail(*error) : Outcome::none();
}

}  // namespace

Outcome keep_recording(transcribe::ServiceState& state, const Bytes& audio_data,
                       const std::string& insert_method) {
    const auto where = folder(state);
    if (!where) return Outcome::fail(kNoFolder);
    // Wall-clock milliseconds since the epoch, so the value still has a meaning after a restart,
    // unlike a steady clock's.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    transcribe::kept::Saved saved =
        transcribe::kept::save(*where, audio_data, insert_method, now, state.kept_limits);
    if (!saved.record) {
        log::transcribe().error("Could not keep the recording: {}", saved.error);
        return Outcome::fail("Could not keep the recording: " + saved.error);
    }
    // On disk for this process's life already; safe from a system crash once flushed, meanwhile
    // the upload goes ahead.
    runtime::spawn([folder = *where, id = saved.record->id] {
        // The task can outlive this call, so it holds its own copies of the folder and the id. A
        // failed flush is only logged, as the caller already has its answer.
        if (auto error = transcribe::kept::flush(folder, id))
            log::transcribe().warn("Kept recording {} not flushed to the disk: {}", id, *error);
    });
    Json out = transcribe::kept::to_json(*saved.record);
    out["dropped"] = saved.dropped;
    return Outcome::of(std::move(out));
}

Outcome list_kept(transcribe::ServiceState& state) {
    Json out = Json::array();
    const auto where = folder(state);
    if (!where) return Outcome::of(std::move(out));
    for (const auto& record : transcribe::kept::list(*where))
        out.push_back(transcribe::kept::to_json(record));
    return Outcome::of(std::move(out));
}

// Sends no language, because only the audio is read back here, while the level is the one asked
// for now. The recording's stored outcome is left as it is.
Outcome retry_kept(transcribe::ServiceState& state, const std::string& id,
                   std::optional<std::string> enhancement_level) {
    const auto where = folder(state);
    if (!where) return Outcome::fail(kNoFolder);
    transcribe::kept::Read read = transcribe::kept::read(*where, id);
    if (!read.flac) return Outcome::fail(read.error);
    return transcribe::transcribe_audio(state, *read.flac, std::nullopt, enhancement_level, {});
}

Outcome mark_kept(transcribe::ServiceState& state, const std::string& id, const std::string& outcome) {
    const auto where = folder(state);
    if (!where) return Outcome::fail(kNoFolder);
    return done_or_fail(transcribe::kept::set_outcome(*where, id, outcome));
}

Outcome discard_kept(transcribe::ServiceState& state, const std::string& id) {
    const auto where = folder(state);
    if (!where) return Outcome::fail(kNoFolder);
    return done_or_fail(transcribe::kept::remove(*where, id));
}

Outcome discard_all_kept(transcribe::ServiceState& state) {
    const auto where = folder(state);
    // With no folder there is nothing to remove, so this counts as done rather than as a failure.
    if (!where) return Outcome::none();
    return done_or_fail(transcribe::kept::remove_all(*where));
}

}  // namespace velmora_desktop::commands
