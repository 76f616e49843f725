// User data routes under /api/v1: profile, preferences, recent transcriptions, feedback, and the
// latest desktop version.
#include <charconv>

#include "http_util.h"
#include "log.h"
#include "polish.h"
#include "server.h"

namespace velmora_server {
namespace {

// Registers the handlers that read and change one account's stored data and turns rows into JSON.
// A handler that needs an account starts with require_user, and one that takes input then reads
// the body as a JSON object. When either yields nothing the handler just returns, relying on that
// helper to have filled the response. Values are checked before any write, so a refused request
// leaves the database untouched. Successful answers about an account sit under a "data" key,
// except the deletion, which has no body.
constexpr std::size_t kMaxFeedback = 5000;
constexpr std::int64_t kMaxFeedbackStored = 256 * 1024;  // bytes of messages kept per account

}  // namespace

// Shared by the GET and PUT user routes, so both answer with the same shape. An account without an
// email still gets the key, with null as its value.
json user_json(const User& u) {
    return {{"id", u.id},
            {"name", u.name},
            {"email", u.email ? json(*u.email) : json(nullptr)},
            {"emailVerified", u.email_verified},
            {"isAnonymous", u.is_anonymous},
            {"preferredLanguage", u.preferred_language},
            {"createdAt", u.created_at}};
}

// Kept outside the unnamed namespace because the one-answer transcribe route builds its reply with
// it too; renaming a key changes both that reply and the history list.
json transcription_json(const Transcription& t) {
    return {{"id", t.id},
            {"polishedText", t.polished_text},
            {"rawTranscript", t.raw_transcript},
            {"language", t.language},
            {"requestedLanguage", t.requested_language},
            {"enhancementLevel", t.enhancement_level},
            {"status", t.status},
            {"audioMs", t.audio_ms},
            {"processingMs", t.processing_ms},
            {"createdAt", t.created_at}};
}

// The handlers keep a reference to the services and run after this function has returned, so the
// services must outlive the router.
void add_data_routes(Router& router, Services& s) {
    router.get("/api/v1/user", [&s](const Request& req, Response& res) {
        if (auto user = require_user(req, res, s)) send_json(res, 200, {{"data", user_json(*user)}});
    });

    router.put("/api/v1/user", [&s](const Request& req, Response& res) {
        auto user = require_user(req, res, s);
        if (!user) return;
        auto body = read_json_object(req, res);
        if (!body) return;
        bool wrong = false;
        const std::string language = string_field(*body, "preferredLanguage", wrong);
        if (wrong || !is_language_code(language)) {
            send_error(res, 400, "preferredLanguage must be a language code such as \"en\" or \"nl\"",
                       "INVALID_LANGUAGE");
            return;
        }
        set_preferred_language(s.db, user->id, language);
        // The user was loaded before the write, so the copy is updated by hand; otherwise the
        // answer would show the old language.
        user->preferred_language = language;
        send_json(res, 200, {{"data", user_json(*user)}});
    });

    router.del("/api/v1/user", [&s](const Request& req, Response& res) {
        auto user = require_user(req, res, s);
        if (!user) return;
        auto body = read_json_object(req, res);
        if (!body) return;
        bool wrong = false;
        // Only the exact, case-sensitive word passes, so the flag needs no check of its own here.
        if (string_field(*body, "confirm", wrong) != "DELETE") {
            send_error(res, 400, "Type DELETE to confirm the deletion", "CONFIRMATION_REQUIRED");
            return;
        }
        delete_user(s.db, user->id);
        // The id comes from the copy loaded earlier, which is still usable once the account is
        // deleted.
        log::server().info("event=user_deleted user={}", user->id);
        res.status = 204;
    });

    router.get("/api/v1/user/preferences", [&s](const Request& req, Response& res) {
        if (auto user = require_user(req, res, s))
            send_json(res, 200, {{"data", {{"writingStyle", user->writing_style}}}});
    });

    router.put("/api/v1/user/preferences", [&s](const Request& req, Response& res) {
        auto user = require_user(req, res, s);
        if (!user) return;
        auto body = read_json_object(req, res);
        if (!body) return;
        bool wrong = false;
        const std::string style = string_field(*body, "writingStyle", wrong);
        if (wrong || !is_writing_style(style)) {
            send_error(res, 400, "writingStyle must be one of AUTO, FORMAL, INFORMAL, CHEEKY",
                       "INVALID_WRITING_STYLE");
            return;
        }
        set_writing_style(s.db, user->id, style);
        send_json(res, 200, {{"data", {{"writingStyle", style}}}});
    });

    router.get("/api/v1/transcriptions", [&s](const Request& req, Response& res) {
        auto user = require_user(req, res, s);
        if (!user) return;
        int limit = 20;
        if (const std::string* param = req.param("limit")) {
            const std::string& text = *param;
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
            // from_chars stops at the first character it can't use, so the end pointer must be
            // checked too: "50x" parses as 50 but stops at the x and is refused. Empty text and
            // numbers too big for an int set the error code, while 0 and 101 fail the range.
            if (ec != std::errc{} || ptr != text.data() + text.size() || limit < 1 || limit > 100) {
                send_error(res, 400, "limit must be a whole number from 1 to 100", "INVALID_LIMIT");
                return;
            }
        }
        // Starts as an array so that an account with no transcriptions gets [] and not null.
        json data = json::array();
        for (const auto& t : list_transcriptions(s.db, user->id, limit))
            data.push_back(transcription_json(t));
        send_json(res, 200, {{"data", data}});
    });

    router.post("/api/v1/feedback", [&s](const Request& req, Response& res) {
        auto user = require_user(req, res, s);
        if (!user) return;
        auto body = read_json_object(req, res);
        if (!body) return;
        // One flag gathers type errors from all the fields below and is judged once, after the
        // last of them is read.
        bool wrong = false;
        Feedback f;
        f.user_id = user->id;
        f.category = string_field(*body, "category", wrong);
        f.message = trim(string_field(*body, "message", wrong));
        f.source = string_field(*body, "source", wrong);
        const auto contactable = body->find("contactable");
        if (contactable != body->end() && !contactable->is_boolean()) wrong = true;
        // A missing field counts as false. The type is tested again because get<bool> throws on
        // any other type, and a wrong type is only refused further down.
        f.contactable = contactable != body->end() && contactable->is_boolean() && contactable->get<bool>();
        if (f.source.empty()) f.source = "unknown";
        if (wrong || (f.category != "general" && f.category != "bug" && f.category != "feature")) {
            send_error(res, 400, "category must be general, bug or feature", "INVALID_FEEDBACK");
            return;
        }
        // The message is measured after trimming, and the source in bytes.
        if (f.message.empty() || characters(f.message) > kMaxFeedback || f.source.size() > 32) {
            send_error(res, 400, "message must be 1 to 5000 characters", "INVALID_FEEDBACK");
            return;
        }
        // An empty result means the account's storage cap refused the message. The cap is 262144
        // bytes, room for 52 messages of 5000 ASCII characters (260000 bytes).
        const auto id = insert_feedback(s.db, f, kMaxFeedbackStored);
        if (!id) {
            log::server().info("event=feedback_refused user={} reason=stored", user->id);
            send_error(res, 429, "This account has sent as much feedback as the service keeps; thank you",
                       "FEEDBACK_LIMIT");
            return;
        }
        // Logs the id and category but not the message text.
        log::server().info("event=feedback id={} user={} category={}", *id, user->id, f.category);
        send_json(res, 201, {{"data", {{"id", *id}}}});
    });

    // Needs no session, and the version stands at the top level without the "data" wrapper.
    router.get("/api/v1/desktop/latest", [&s](const Request&, Response& res) {
        send_json(res, 200, {{"version", s.settings.latest_version}});
    });
}

}  // namespace velmora_server
