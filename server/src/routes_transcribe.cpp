// Transcription routes: POST /api/v1/transcribe/stream (server-sent events) and
// POST /api/v1/transcribe (one JSON answer). Both take the multipart form "audio" (FLAC),
// optional "language" and optional "enhancementLevel".
#include <chrono>
#include <memory>

#include "flac_decode.h"
#include "http_util.h"
#include "log.h"
#include "polish.h"
#include "server.h"
#include "sse.h"

namespace velmora_server {
namespace {

constexpr const char* kModelLanguage = "en";

struct Job {
  User user;
  std::vector<std::int16_t> samples;
  Enhancement level = Enhancement::Standard;
  std::string requested_language;
  std::chrono::steady_clock::time_point start;
};

// Validates the request and decodes the audio; on failure the error response is set.
std::shared_ptr<Job> prepare(const Request& req, Response& res, Services& s) {
  auto job = std::make_shared<Job>();
  job->start = std::chrono::steady_clock::now();
  auto user = require_user(req, res, s);
  if (!user) return nullptr;
  job->user = *user;
  if (!req.multipart || !req.form_field("audio")) {
    send_error(res, 400, "Send the recording as the multipart form field \"audio\"", "MISSING_AUDIO");
    return nullptr;
  }
  if (const std::string* field = req.form_field("enhancementLevel")) {
    auto level = parse_enhancement(*field);
    if (!level) {
      send_error(res, 400, "enhancementLevel must be NONE, LIGHT, STANDARD or HEAVY", "INVALID_ENHANCEMENT_LEVEL");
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
  job->samples = std::move(audio.samples);
  return job;
}

std::int64_t elapsed_ms(const Job& job) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - job.start).count();
}

Transcription make_record(const Job& job) {
  Transcription t;
  t.id = new_id();
  t.user_id = job.user.id;
  t.language = kModelLanguage;
  t.requested_language = job.requested_language;
  t.enhancement_level = enhancement_name(job.level);
  t.audio_ms = static_cast<std::int64_t>(job.samples.size() / 16);
  t.created_at = iso_now_ms();
  return t;
}

// Recognises and polishes; the record comes back filled in, status COMPLETED or FAILED (with
// `error` set), and stored either way.
Transcription run(Services& s, const Job& job, std::string& error) {
  Transcription t = make_record(job);
  if (job.requested_language != "auto" && job.requested_language.rfind(kModelLanguage, 0) != 0)
    log::server().info("event=language_fallback requested={} recognised_with=en-us", job.requested_language);
  const auto recognition_start = std::chrono::steady_clock::now();
  Recognition r = recognize(*s.recognizers, job.samples);
  const double recognition_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - recognition_start).count();
  error = r.error;
  t.status = error.empty() ? "COMPLETED" : "FAILED";
  t.raw_transcript = r.text;
  t.polished_text = error.empty() ? polish(r.text, job.level, job.user.writing_style) : "";
  t.processing_ms = elapsed_ms(job);
  insert_transcription(s.db, t);
  log::server().info("event=transcribed id={} user={} status={} audio_ms={} recognition_ms={:.0f} rtf={:.2f} words={}",
                     t.id, t.user_id, t.status, t.audio_ms, recognition_ms,
                     t.audio_ms > 0 ? recognition_ms / static_cast<double>(t.audio_ms) : 0.0,
                     split_tokens(t.raw_transcript).size());
  return t;
}

void stream(Services& s, const std::shared_ptr<Job>& job, EventStream& events) {
  auto send = [&events](const json& event) { return events.push(sse_frame(event)); };
  std::string error;
  const Transcription t = run(s, *job, error);
  if (!error.empty()) {
    send(error_event(error));
  } else if (send(stt_done_event(t.raw_transcript, t.language))) {
    bool open = true;
    for (const auto& token : split_tokens(t.polished_text))
      if (!(open = send(token_event(token)))) break;
    if (open) send(done_event(t.id, t.polished_text, static_cast<std::uint64_t>(t.processing_ms)));
  }
  events.close();
}

}  // namespace

void add_transcribe_routes(Router& router, Services& s) {
  router.post("/api/v1/transcribe/stream", [&s](const Request& req, Response& res) {
    auto job = prepare(req, res, s);
    if (!job) return;
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    // Headers go out first; recognition runs in the background, so the client sees the request
    // accepted at once and the events as they are produced.
    res.stream = std::make_shared<EventStream>();
    s.background.run([&s, job, events = res.stream] { stream(s, job, *events); });
  });

  router.post("/api/v1/transcribe", [&s](const Request& req, Response& res) {
    auto job = prepare(req, res, s);
    if (!job) return;
    std::string error;
    const Transcription t = run(s, *job, error);
    if (!error.empty()) {
      send_error(res, 500, error, "TRANSCRIPTION_FAILED");
      return;
    }
    send_json(res, 200, transcription_json(t));
  });
}

}  // namespace velmora_server
