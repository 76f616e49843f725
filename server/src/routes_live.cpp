// The live transcription route: POST /api/v1/transcribe/live. The body is the recording's FLAC
// stream sent while it is being made (chunked), the query names the enhancement level and the
// language; the answer, once the body has ended, is the event stream of /transcribe/stream.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "crypto.h"
#include "http_util.h"
#include "live_dictation.h"
#include "log.h"
#include "server.h"

namespace velmora_server {
namespace {

// The session tokens with a live dictation arriving now: one at a time per token.
struct LiveSlots {
    std::mutex mutex;
    std::unordered_map<std::string, int> open;  // by token digest

    bool take(const std::string& key) {
        std::lock_guard lock(mutex);
        return open.emplace(key, 1).second;
    }
    void give_back(const std::string& key) {
        std::lock_guard lock(mutex);
        open.erase(key);
    }
};

std::shared_ptr<BodySink> open_live(const Request& head, Response& refusal, Services& s,
                                    const std::shared_ptr<LiveSlots>& slots) {
    auto user = require_user(head, refusal, s);
    if (!user) return nullptr;
    const std::string type = lower(trim(head.header("Content-Type")));
    if (type != "audio/flac") {
        send_error(refusal, 415, "Send the recording as audio/flac", "UNSUPPORTED_MEDIA_TYPE");
        return nullptr;
    }
    LiveRequest request;
    request.user = *user;
    request.client = head.remote_addr;
    if (const std::string* level = head.param("enhancementLevel")) {
        auto parsed = parse_enhancement(*level);
        if (!parsed) {
            send_error(refusal, 400, "enhancementLevel must be NONE, LIGHT, STANDARD or HEAVY",
                       "INVALID_ENHANCEMENT_LEVEL");
            return nullptr;
        }
        request.level = *parsed;
    }
    request.requested_language = user->preferred_language;
    if (const std::string* language = head.param("language")) {
        request.requested_language = lower(trim(*language));
        if (!is_language_code(request.requested_language)) {
            send_error(refusal, 400, "language must be a language code such as \"en\"", "INVALID_LANGUAGE");
            return nullptr;
        }
    }
    request.cuts.max_piece_ms = s.settings.max_piece_seconds * 1000;
    request.max_samples = static_cast<std::size_t>(s.settings.max_audio_seconds) * 16000;
    const Digest digest = token_digest(*bearer_token(head));
    std::string key(digest.begin(), digest.end());
    if (!slots->take(key)) {
        log::server().warn("event=live_refused user={} remote={} reason=running", user->id, head.remote_addr);
        send_error(refusal, 409, "A live dictation is already running for this session",
                   "LIVE_DICTATION_RUNNING");
        return nullptr;
    }
    log::server().info("event=live_open user={} remote={} level={}", user->id, head.remote_addr,
                       enhancement_name(request.level));
    return std::make_shared<LiveDictation>(s, std::move(request),
                                           [slots, key = std::move(key)] { slots->give_back(key); });
}

}  // namespace

void add_live_routes(Router& router, Services& s) {
    RouteOptions live{s.settings.max_upload_bytes,
                      "Recording too large (at most " +
                          std::to_string(s.settings.max_upload_bytes / (1024 * 1024)) + " MiB)",
                      true};
    live.body_deadline_seconds = s.settings.live_deadline_seconds > 0 ? s.settings.live_deadline_seconds
                                                                      : s.settings.max_audio_seconds + 30;
    auto slots = std::make_shared<LiveSlots>();
    live.open_body = [&s, slots](const Request& head, Response& refusal) {
        return open_live(head, refusal, s, slots);
    };
    router.post(
        "/api/v1/transcribe/live",
        [&s](const Request& req, Response& res) {
            auto dictation = std::dynamic_pointer_cast<LiveDictation>(req.sink);
            if (!dictation) {
                send_error(res, 400, "Send the recording as the request body", "MISSING_AUDIO");
                return;
            }
            // The session may have ended while the user spoke (signed out, account deleted): the
            // answer is then what an upload would get now, and nothing is stored.
            if (!require_user(req, res, s)) {
                dictation->abandon();
                return;
            }
            dictation->answer(res);
        },
        std::move(live));
}

}  // namespace velmora_server
