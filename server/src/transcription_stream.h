#pragma once
// One recording's transcription on its way from the decoders to the client and the store. The
// client reads, in this order:
//   "token" events, each word as soon as it and every word before it are final (pieces finish in
//   order, and polishing holds a word back only while a later one could still change it);
//   "stt_done" with the whole raw transcript, once every piece is recognised;
//   "done" with the stored record's id, the polished text (exactly the tokens back to back) and
//   the processing time;
// or "error" when a piece fails or the record cannot be stored, after which nothing follows. The
// record is stored COMPLETED, or FAILED with the error where the store allows. A recording whose
// client has gone is neither finished nor stored.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db.h"
#include "event_stream.h"
#include "polish.h"
#include "store.h"
#include "transcription_queue.h"

namespace velmora_server {

struct TranscriptionRequest {
    Transcription record;  // id, user, languages, level, audio length and creation time filled in
    Enhancement level = Enhancement::Standard;
    std::string writing_style = "AUTO";
    std::size_t pieces = 0;
    std::chrono::steady_clock::time_point start;  // when the request arrived (processing time)
};

class StreamedTranscription : public JobListener {
public:
    // Called once at the end with the record as stored (status COMPLETED or FAILED) and the error
    // ("" on success); not called when the client has gone.
    using OnEnd = std::function<void(const Transcription& record, const std::string& error)>;

    StreamedTranscription(Database& db, TranscriptionRequest request, std::shared_ptr<EventStream> events,
                          OnEnd on_end = {});

    bool gone() override;
    void piece(std::size_t index, const std::string& text) override;
    void finished() override;
    void failed(const std::string& error) override;
    void abandoned() override;

private:
    void push(const nlohmann::json& event);
    // Stores the record; on a store error answers the client with an error event and returns false.
    bool store(const std::string& error);
    void log_end(const std::string& outcome);

    Database& db_;
    TranscriptionRequest request_;
    std::shared_ptr<EventStream> events_;
    OnEnd on_end_;
    PolishStream polish_;
    std::string raw_;
    std::string polished_;
    std::int64_t first_token_ms_ = -1;
};

}  // namespace velmora_server
