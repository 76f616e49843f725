// Transcription routes: POST /api/v1/transcribe/stream (server-sent events) and
// POST /api/v1/transcribe (one JSON answer). Both take the multipart form "audio" (FLAC),
// optional "language" and optional "enhancementLevel".
#include <chrono>
#include <memory>

#include "flac_decode.h"
#include "http_util.h"
#include "log.h"
#include "polish.h"
#include "segmenter.h"
#include "server.h"
#include "sse.h"
#include "transcription_queue.h"
#include "transcription_stream.h"

namespace velmora_server {
namespace {

constexpr const char* kModelLanguage = "en";

struct Job {
    User user;
    std::string client;  // the client address
    std::shared_ptr<const std::vector<std::int16_t>> samples;
    Enhancement level = Enhancement::Standard;
    std::string requested_language;
    std::chrono::steady_clock::time_point start;
    AudioCharge charge;  // against the account's daily audio quota
};

// Validates the request and decodes the audio; on failure the error response is set.
std::shared_ptr<Job> prepare(const Request& req, Response& res, Services& s) {
    auto job = std::make_shared<Job>();
    job->start = std::chrono::steady_clock::now();
    auto user = require_user(req, res, s);
    if (!user) return nullptr;
    job->user = *user;
    job->client = req.remote_addr;
    if (!req.multipart || !req.form_field("audio")) {
        send_error(res, 400, "Send the recording as the multipart form field \"audio\"", "MISSING_AUDIO");
        return nullptr;
    }
    if (const std::string* field = req.form_field("enhancementLevel")) {
        auto level = parse_enhancement(*field);
        if (!level) {
            send_error(res, 400, "enhancementLevel must be NONE, LIGHT, STANDARD or HEAVY",
                       "INVALID_ENHANCEMENT_LEVEL");
            return nullptr;
        }
        job->level = *level;
    }
    job->requested_language = user->preferred_language;
    if (const std::string* field = req.form_field("language")) {
        job->requested_language = lower(trim(*field));
        if (!is_language_code(job->requested_language)) {
            send_error(res, 400, "language must be a language code such as \"en\"", "INVALID_LANGUAGE");
            return nullptr;
        }
    }
    const auto max_samples = static_cast<std::size_t>(s.settings.max_audio_seconds) * 16000;
    DecodeResult audio = decode_flac(*req.form_field("audio"), max_samples);
    if (!audio.error.empty()) {
        send_error(res, 400, audio.error, "INVALID_AUDIO");
        return nullptr;
    }
    job->samples = std::make_shared<const std::vector<std::int16_t>>(std::move(audio.samples));
    // Counted before any decoder is asked; given back when the queue turns the recording away.
    auto charge = charge_audio(s, job->user.id, static_cast<std::int64_t>(job->samples->size() / 16), res);
    if (!charge) return nullptr;
    job->charge = *charge;
    return job;
}

Transcription make_record(const Job& job) {
    Transcription t;
    t.id = new_id();
    t.user_id = job.user.id;
    t.language = kModelLanguage;
    t.requested_language = job.requested_language;
    t.enhancement_level = enhancement_name(job.level);
    t.audio_ms = static_cast<std::int64_t>(job.samples->size() / 16);
    t.created_at = iso_now_ms();
    return t;
}

// Splits the recording at its pauses and queues the pieces; the listener hears the outcome. On a
// full queue answers 503 and returns false (the listener is never called).
bool start(Services& s, const Job& job, Response& res, std::shared_ptr<EventStream> events,
           StreamedTranscription::OnEnd on_end = {}) {
    if (job.requested_language != "auto" && job.requested_language.rfind(kModelLanguage, 0) != 0)
        log::server().info("event=language_fallback requested={} recognised_with=en-us",
                           job.requested_language);
    SegmenterOptions cuts;
    cuts.max_piece_ms = s.settings.max_piece_seconds * 1000;
    std::vector<Piece> pieces = segment(*job.samples, cuts);
    TranscriptionRequest request;
    request.record = make_record(job);
    request.level = job.level;
    request.writing_style = job.user.writing_style;
    request.pieces = pieces.size();
    request.start = job.start;
    auto listener = std::make_shared<StreamedTranscription>(s.db, std::move(request), std::move(events),
                                                            std::move(on_end));
    Admission admitted = Admission::Admitted;
    if (s.transcriptions->submit({job.samples, std::move(pieces), listener, {job.user.id, job.client}},
                                 &admitted))
        return true;
    log::server().warn("event=transcription_busy user={} remote={} audio_ms={} queued_s={:.1f} over={}",
                       job.user.id, job.client, job.samples->size() / 16, s.transcriptions->queued_seconds(),
                       admission_name(admitted));
    refund_audio(s, job.charge);
    send_error(res, 503, "The speech service is busy with other recordings; please try again in a moment",
               "SERVICE_BUSY");
    res.set_header("Retry-After", "5");
    return false;
}

}  // namespace

void add_transcribe_routes(Router& router, Services& s) {
    // The recording and the form's other fields (64 KiB for those and the multipart framing).
    const RouteOptions upload{s.settings.max_upload_bytes + 64 * 1024,
                              "Recording too large (at most " +
                                  std::to_string(s.settings.max_upload_bytes / (1024 * 1024)) + " MiB)",
                              true};
    router.post(
        "/api/v1/transcribe/stream",
        [&s](const Request& req, Response& res) {
            auto job = prepare(req, res, s);
            if (!job) return;
            // Headers go out first; the pieces are recognised on the decoder threads, and their words
            // are pushed into the stream as each piece and every piece before it are done.
            auto events = std::make_shared<EventStream>();
            if (!start(s, *job, res, events)) return;
            res.set_header("Cache-Control", "no-cache");
            res.set_header("X-Accel-Buffering", "no");
            res.stream = std::move(events);
        },
        upload);

    router.post(
        "/api/v1/transcribe",
        [&s](const Request& req, Response& res) {
            auto job = prepare(req, res, s);
            if (!job) return;
            // The same pieces on the same decoders; the answer is sent once the record is stored. No
            // HTTP thread waits meanwhile, and a client that hangs up stops the work (nothing stored).
            auto events = std::make_shared<EventStream>();
            auto answer = std::make_shared<DeferredAnswer>();
            answer->on_gone([events] { events->mark_gone(); });
            if (!start(s, *job, res, events, [answer](const Transcription& t, const std::string& error) {
                    Response out;
                    if (error.empty())
                        send_json(out, 200, transcription_json(t));
                    else
                        send_error(out, 500, error, "TRANSCRIPTION_FAILED");
                    answer->complete(std::move(out));
                }))
                return;
            res.deferred = std::move(answer);
        },
        upload);
}

}  // namespace velmora_server
