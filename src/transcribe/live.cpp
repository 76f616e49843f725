/*
 * Uploads a recording while it is still being made, so that little is left to send when it stops.
 * `start_live` opens the request, leaves the sending to a background task and returns the function
 * that feeds it. `finish_live` takes the recording out of the shared state, checks that what was
 * sent matches the finished audio and the options asked for, then ends the body and passes the
 * answer on. An empty result from it means the live request was not used.
 */
#include "transcribe/live.h"

#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "base/runtime.h"
#include "base/service_address.h"

namespace velmora_desktop::transcribe {

// Shared by the state, the driver task and the feed function, and freed with the last of them. The
// mutex guards `streamed`, `sending`, `upload` and `broken`; the other fields are set before the
// object is shared.
struct LiveRecording {
    std::shared_ptr<http::BodyPtr> body;
    std::string url;
    std::optional<std::string> language, level;
    std::mutex mutex;
    std::condition_variable changed;
    Bytes streamed;                     // every byte fed, to compare with the finished recording
    bool sending = true;                // the driver task still sends the body
    http::UploadResult upload;          // its outcome once it has stopped
    std::optional<std::string> broken;  // why the request cannot be used, once known
};

namespace {

// The half-open byte range 12 to 42 is the part of STREAMINFO with the frame sizes, sample count
// and MD5, which an encoder knows only at the end. The bytes before it are the marker, the block
// header and the block sizes.
constexpr std::size_t kStreamInfoFrom = 12, kStreamInfoTo = 42;
constexpr auto kSendRest = std::chrono::seconds(10);  // to send what is left once the key is up
constexpr auto kAnswer = std::chrono::seconds(15);    // for the answer's head after the body's end

// Letters, digits and '-' only: these go into the URL as they are.
bool plain(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

// The service's default level when none is named.
std::string level_of(const std::optional<std::string>& level) { return level.value_or("STANDARD"); }

void drop(const std::shared_ptr<LiveRecording>& live, const char* why) {
    if (!live) return;
    {
        std::lock_guard lock(live->mutex);
        // The first reason wins. It is set before the abort, so the driver, woken with "aborted",
        // leaves it in place.
        if (!live->broken) live->broken = why;
    }
    http::abort_upload(**live->body);
    log::transcribe().info("live upload dropped: {}", why);
}

}  // namespace

bool same_recording(const Bytes& streamed, const Bytes& recorded) {
    // The size test also keeps the comparisons below within both buffers.
    if (streamed.size() != recorded.size() || recorded.size() < kStreamInfoTo) return false;
    return std::equal(streamed.begin(), streamed.begin() + kStreamInfoFrom, recorded.begin()) &&
           std::equal(streamed.begin() + kStreamInfoTo, streamed.end(), recorded.begin() + kStreamInfoTo);
}

LiveFeed start_live(ServiceState& state, const http::Limits& limits) {
    // Swapping in null takes the earlier recording out of the state, so a later `finish_live`
    // cannot pick it up.
    drop(state.live.with([](std::shared_ptr<LiveRecording>& l) { return std::exchange(l, nullptr); }),
         "a new recording started");
    const std::string base = state.api_url.get();
    const std::optional<std::string> token = state.auth_token.get();
    // An address that answered 404 or 405 is skipped until the address changes.
    if (!token || has_control_characters(*token) || state.live_missing_at.get() == base) return {};
    // The real language and level come only with `finish_live`, so the last ones asked for serve
    // as a guess, which is checked there.
    auto [language, level] = state.last_asked.get();
    std::string url = base + "/transcribe/live";
    // '?' goes before the first parameter and '&' before the second:
    // "?enhancementLevel=STANDARD&language=en", or just "?language=en" without a level.
    char sep = '?';
    if (level) {
        if (!plain(*level)) return {};
        url += sep + std::string("enhancementLevel=") + *level;
        sep = '&';
    }
    if (language) {
        if (!plain(*language)) return {};
        url += sep + std::string("language=") + *language;
    }
    std::string error;
    http::BodyPtr body = http::open_chunked_post({url, *token, "audio/flac"}, limits, error);
    if (!body) {
        log::transcribe().warn("live upload not started: {}", error);
        return {};
    }
    auto live = std::make_shared<LiveRecording>();
    live->body = std::make_shared<http::BodyPtr>(std::move(body));
    live->url = base;
    live->language = language;
    live->level = level;
    state.live.set(live);
    // The driver sends what is fed until the body ends, the service answers early, or it fails.
    runtime::spawn([live] {
        // Runs without the mutex; holding it here would block the feed and `drop` for the whole
        // upload.
        http::UploadResult result = http::drive_upload(**live->body);
        std::lock_guard lock(live->mutex);
        live->sending = false;
        live->upload = result;
        if (result.state == http::UploadState::Failed && !live->broken) live->broken = result.error;
        // An early answer also counts as broken: the feed stops, and a `finish_live` that comes
        // later gives up.
        if (result.state == http::UploadState::Answered && !live->broken) live->broken = "answered early";
        live->changed.notify_all();
    });
    return [live](const std::uint8_t* data, std::size_t size) {
        {
            std::lock_guard lock(live->mutex);
            if (live->broken) return;
            // Copied before it is sent, so `streamed` matches the bytes sent as long as the feed
            // is called from one thread at a time.
            live->streamed.insert(live->streamed.end(), data, data + size);
        }
        http::feed_upload(**live->body, data, size);
    };
}

void cancel_live(ServiceState& state) {
    drop(state.live.with([](std::shared_ptr<LiveRecording>& l) { return std::exchange(l, nullptr); }),
         "the recording was not transcribed");
}

std::optional<Outcome> finish_live(const AppHandle& app, ServiceState& state, const Bytes& audio,
                                   const std::optional<std::string>& language,
                                   const std::optional<std::string>& enhancement_level, bool type_direct,
                                   const Options& options) {
    // Stored even when no live upload exists, so the next `start_live` guesses from this request.
    state.last_asked.set({language, enhancement_level});
    auto live = state.live.with([](std::shared_ptr<LiveRecording>& l) { return std::exchange(l, nullptr); });
    if (!live) return std::nullopt;
    {
        std::unique_lock lock(live->mutex);
        // The byte comparison comes last because it is the costly one. No level and "STANDARD"
        // count as the same, but no language and a named one do not.
        const char* unusable =
            live->broken                       ? "it failed"
            : live->url != state.api_url.get() ? "the service address changed"
            : live->language != language || level_of(live->level) != level_of(enhancement_level)
                ? "another language or level was asked for"
            : !same_recording(live->streamed, audio) ? "the recording differs from what was sent"
                                                     : nullptr;
        if (unusable) {
            if (live->broken) log::transcribe().info("live upload not used: {}", *live->broken);
            // `drop` locks the same mutex, so holding it here would deadlock.
            lock.unlock();
            drop(live, unusable);
            return std::nullopt;
        }
    }
    // Ended only after the checks: a recording that does not match is aborted, never completed.
    http::end_upload(**live->body);
    {
        std::unique_lock lock(live->mutex);
        // Returns at once if the driver has already stopped, since the condition is tested before
        // waiting.
        if (!live->changed.wait_for(lock, kSendRest, [&] { return !live->sending; })) {
            lock.unlock();
            drop(live, "the rest of the recording could not be sent in time");
            return std::nullopt;
        }
        // Only a failure stops here. An answer that arrived after the checks above goes on, and
        // its status decides.
        if (live->upload.state == http::UploadState::Failed) {
            log::transcribe().info("live upload not used: {}", live->upload.error);
            return std::nullopt;
        }
    }
    // The driver has stopped, so this thread may now read from the body.
    http::Head head = http::wait_headers(**live->body, kAnswer);
    // A missing answer has status 0 and lands here too, with its error text as the reason.
    if (head.status < 200 || head.status > 299) {
        const std::string why = head.error.empty() ? http::status_text(head.status) : head.error;
        // Only these two are remembered as "no live upload here"; after a 401 or 500 the next
        // recording tries again.
        if (head.status == 404 || head.status == 405) state.live_missing_at.set(live->url);
        log::transcribe().info("live upload not used: {}", why);
        return std::nullopt;
    }
    log::transcribe().info("transcribe_stream: {} bytes already sent live", audio.size());
    // The tasks get the shared body itself, so the transfer outlives this LiveRecording.
    start_stream_tasks(app, state, live->body, type_direct, options);
    // An optional that holds a value, which sets this apart from the nullopt of the unused cases.
    return Outcome::none();
}

}  // namespace velmora_desktop::transcribe
