/*
 * Turns the recognised pieces of one recording into server-sent events and, at the end, into a
 * stored record. Each piece's text goes through polish_, whose tokens are sent at once and also
 * gathered in polished_, while raw_ gathers the unpolished text. The closing calls save the record
 * first and then send the final events, log the outcome and close the stream. No lock guards these
 * members: the code relies on the calls for a job coming one at a time.
 */
#include "transcription_stream.h"

#include "log.h"
#include "sse.h"

namespace velmora_server {
namespace {

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

StreamedTranscription::StreamedTranscription(Database& db, TranscriptionRequest request,
                                             std::shared_ptr<EventStream> events, OnEnd on_end)
    : db_(db),
      request_(std::move(request)),
      events_(std::move(events)),
      on_end_(std::move(on_end)),
      polish_(request_.level, request_.writing_style) {}

bool StreamedTranscription::gone() { return events_->client_gone(); }

void StreamedTranscription::push(const nlohmann::json& event) { events_->push(sse_frame(event)); }

void StreamedTranscription::piece(std::size_t, const std::string& text) {
    // Empty pieces add no space: "hello", "", "world" gives "hello world".
    if (!text.empty()) raw_ += (raw_.empty() ? "" : " ") + text;
    for (const auto& token : polish_.add(text)) {
        // A negative value means no token has been sent yet, so only the first one sets the time.
        if (first_token_ms_ < 0) first_token_ms_ = ms_since(request_.start);
        polished_ += token;
        push(token_event(token));
    }
}

void StreamedTranscription::finished() {
    // polish_ may still hold text back; it must be drained before polished_ is copied into the
    // record.
    for (const auto& token : polish_.finish()) {
        if (first_token_ms_ < 0) first_token_ms_ = ms_since(request_.start);
        polished_ += token;
        push(token_event(token));
    }
    Transcription& t = request_.record;
    t.status = "COMPLETED";
    t.raw_transcript = raw_;
    t.polished_text = polished_;
    // The client hears of success only once the row is saved. store() also sets processing_ms,
    // which done_event reads. When it returns false it has already reported the failure, so only
    // the close is left.
    if (store("")) {
        push(stt_done_event(t.raw_transcript, t.language));
        push(done_event(t.id, t.polished_text, static_cast<std::uint64_t>(t.processing_ms)));
        log_end("COMPLETED");
        if (on_end_) on_end_(t, "");
    }
    events_->close();
}

// Keeps the raw text of the pieces delivered before the failure but clears the polished text, even
// if some of its tokens were already sent.
void StreamedTranscription::failed(const std::string& error) {
    Transcription& t = request_.record;
    t.status = "FAILED";
    t.raw_transcript = raw_;
    t.polished_text = "";
    if (store(error)) {
        push(error_event(error));
        log_end("FAILED");
        if (on_end_) on_end_(t, error);
    }
    events_->close();
}

// Nothing is saved and on_end_ is not called; the log line is the only trace left here.
void StreamedTranscription::abandoned() {
    log_end("ABANDONED");
    events_->close();
}

bool StreamedTranscription::store(const std::string& error) {
    Transcription& t = request_.record;
    t.processing_ms = ms_since(request_.start);
    try {
        insert_transcription(db_, t);
        return true;
    } catch (const std::exception& e) {
        log::server().error("event=store_error id={} user={} error=\"{}\"", t.id, t.user_id, e.what());
    }
    // An empty error means recognition had succeeded, so the client is told about the save;
    // otherwise the recognition error is the one it sees.
    const std::string message =
        error.empty() ? "The transcription could not be saved; please try again" : error;
    // Replaces a COMPLETED set by finished() before on_end_ receives the record.
    t.status = "FAILED";
    push(error_event(message));
    log_end("FAILED");
    if (on_end_) on_end_(t, message);
    return false;
}

// Measures the time afresh, so it can exceed the stored processing_ms. The rtf is time over audio
// length: 3000 ms for 12000 ms of audio gives 0.25, and audio of length 0 gives 0.0 instead of a
// division by zero. Words are counted in the raw text.
void StreamedTranscription::log_end(const std::string& outcome) {
    const Transcription& t = request_.record;
    const std::int64_t total_ms = ms_since(request_.start);
    log::server().info(
        "event=transcribed id={} user={} status={} audio_ms={} pieces={} first_token_ms={} processing_ms={} "
        "rtf={:.2f} "
        "words={}",
        t.id, t.user_id, outcome, t.audio_ms, request_.pieces, first_token_ms_, total_ms,
        t.audio_ms > 0 ? static_cast<double>(total_ms) / static_cast<double>(t.audio_ms) : 0.0,
        split_tokens(raw_).size());
}

}  // namespace velmora_server
