// Account routes under /api/auth: guest sessions, e-mail sign-up with a verification code,
// sign-in, and password reset by code. Sessions travel in the "set-auth-token" header.
#include "http_util.h"
#include "log.h"
#include "mailer.h"
#include "server.h"

namespace velmora_server {
namespace {

constexpr std::int64_t kCodeLifetimeSeconds = 10 * 60;
constexpr std::size_t kMinPassword = 6;
constexpr std::size_t kMaxPassword = 128;
constexpr std::size_t kMaxName = 100;
constexpr const char* kInvalidCode = "Invalid or expired code";

void issue_session(Response& res, Services& s, const User& user) {
    const std::string token = create_session(s.db, user.id, s.settings.session_days);
    res.set_header("set-auth-token", token);
    send_json(res, 200, {{"user", user_json(user)}});
}

// Reads the listed string fields; answers 400 when one has the wrong type or is missing.
bool read_fields(const json& body, Response& res,
                 std::initializer_list<std::pair<const char*, std::string*>> fields) {
    for (const auto& [key, out] : fields) {
        bool wrong = false;
        *out = string_field(body, key, wrong);
        if (wrong || out->empty()) {
            send_error(res, 400, std::string("Missing or invalid field: ") + key, "INVALID_REQUEST");
            return false;
        }
    }
    return true;
}

bool check_email(std::string& email, Response& res) {
    email = lower(trim(email));
    if (looks_like_email(email)) return true;
    send_error(res, 400, "Invalid email address", "INVALID_EMAIL");
    return false;
}

// Lengths are counted in characters, not bytes.
bool check_password(const std::string& password, Response& res) {
    const std::size_t length = characters(password);
    if (length < kMinPassword) {
        send_error(res, 400, "Password must be at least 6 characters", "PASSWORD_TOO_SHORT");
        return false;
    }
    if (length > kMaxPassword) {
        send_error(res, 400, "Password must be at most 128 characters", "PASSWORD_TOO_LONG");
        return false;
    }
    if (password.find('\0') != std::string::npos) {
        send_error(res, 400, "Password must not contain NUL characters", "INVALID_PASSWORD");
        return false;
    }
    return true;
}

bool check_name(std::string& name, Response& res) {
    name = trim(name);
    if (name.empty() || characters(name) > kMaxName || has_control(name)) {
        send_error(res, 400, "Name must be 1 to 100 characters, without control characters", "INVALID_NAME");
        return false;
    }
    return true;
}

// True (with a 503) when the hashing queue is full: asked before anything is counted or consumed.
bool hashing_busy(Services& s, Response& res) {
    if (!s.hashing->full()) return false;
    send_error(res, 503, "The service is busy; please try again in a moment", "SERVICE_BUSY");
    res.set_header("Retry-After", "2");
    return true;
}

// Codes go out at most so often per address and per client; the count is the same whether or
// not the address has an account.
bool may_mail(Services& s, const Request& req, const std::string& email, Response& res) {
    return within_limit(s.limits->codes, email, res) &&
           within_limit(s.limits->client_codes, req.remote_addr, res);
}

bool mailed(const std::string& error, const std::string& email, Response& res) {
    if (error.empty()) return true;
    log::server().error("event=mail_failed to={} error=\"{}\"", email, error);
    send_error(res, 500, "The code could not be sent; try again later", "MAIL_FAILED");
    return false;
}

std::string minutes_text(std::int64_t seconds) {
    const std::int64_t minutes = (seconds + 59) / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// Answers the failure of a code check; true when the code was accepted.
bool accept_code(const CodeResult& result, Response& res) {
    switch (result.outcome) {
        case CodeCheck::Ok:
            return true;
        // A missing, expired or wrong code all get the same answer: which one it was would tell a
        // stranger whether the address has a code (or an account) waiting.
        case CodeCheck::Missing:
        case CodeCheck::Expired:
        case CodeCheck::Wrong:
            send_error(res, 400, kInvalidCode, "INVALID_OTP");
            break;
        case CodeCheck::TooManyAttempts:
            send_error(res, 403, "Too many attempts; try again in " + minutes_text(result.retry_after),
                       "TOO_MANY_ATTEMPTS");
            res.set_header("Retry-After", std::to_string(result.retry_after));
            break;
    }
    return false;
}

}  // namespace

void add_auth_routes(Router& router, Services& s) {
    router.post("/api/auth/sign-in/anonymous", [&s](const Request& req, Response& res) {
        if (!read_json_object(req, res) || !within_limit(s.limits->guests, req.remote_addr, res)) return;
        const User user = create_anonymous_user(s.db);
        log::server().info("event=guest_created user={}", user.id);
        issue_session(res, s, user);
    });

    router.post("/api/auth/sign-up/email", [&s](const Request& req, Response& res) {
        auto body = read_json_object(req, res);
        std::string email, password, name;
        if (!body || !read_fields(*body, res, {{"email", &email}, {"password", &password}, {"name", &name}}))
            return;
        if (!check_email(email, res) || !check_password(password, res) || !check_name(name, res)) return;
        if (hashing_busy(s, res) || !may_mail(s, req, email, res)) return;
        // A guest who signs up keeps their account (and transcriptions); any other bearer is ignored.
        std::optional<User> guest;
        if (auto token = bearer_token(req))
            if (auto current = user_for_session(s.db, *token); current && current->is_anonymous)
                guest = current;
        // The password is hashed off the HTTP threads; the rest of the sign-up follows there.
        answer_after_hashing(s, res, [&s, email, password, name, guest](Response& res) {
            const std::string hash = hash_password(password);
            if (hash.empty()) {
                send_error(res, 500, "Could not store the password; try again", "HASH_FAILED");
                return;
            }
            const PendingSignUp pending{email, guest ? guest->id : new_id(), guest.has_value(), name, hash};
            User shown;  // the account as it will be once the code is accepted
            shown.id = pending.user_id;
            shown.name = name;
            shown.email = email;
            shown.preferred_language = guest ? guest->preferred_language : "auto";
            shown.created_at = guest ? guest->created_at : iso_now_ms();
            const json user = user_json(shown);
            // The answer is the same for a taken address: its owner is told by mail instead of getting
            // a code, and nothing changes until a code is accepted.
            if (auto owner = find_user_by_email(s.db, email); owner && owner->email_verified) {
                log::server().info("event=sign_up_of_taken_address");
                if (!mailed(
                        send_notice(s.settings.outbox_dir, email, "verify-email", "Your Velmora account",
                                    "Someone tried to create a Velmora account with this address, which "
                                    "already has one. If it was you, sign in, or reset your password from "
                                    "the sign-in screen."),
                        email, res))
                    return;
                send_json(res, 200, {{"token", nullptr}, {"user", user}});
                return;
            }
            const std::string code = new_code();
            const std::int64_t now = unix_now();
            if (!add_pending_signup(s.db, pending, code_digest(email, "verify-email", code),
                                    now + kCodeLifetimeSeconds, now)) {
                // Another sign-up for the address waits for its code. A fresh code here would let
                // whoever signed up second decide the password the owner activates: the owner is
                // told instead, and the answer is the same as for any sign-up.
                log::server().info("event=sign_up_of_waiting_address");
                if (!mailed(send_notice(s.settings.outbox_dir, email, "verify-email", "Your Velmora sign-up",
                                        "Someone asked again to create a Velmora account with this address "
                                        "while an earlier request still waits for its code. Nothing was "
                                        "changed and no new code was made. If you started the earlier "
                                        "request, enter the code mailed then. If you did not, do not enter "
                                        "any code; you can sign up yourself once it has expired, " +
                                            minutes_text(kCodeLifetimeSeconds) + " after it was made."),
                            email, res))
                    return;
                send_json(res, 200, {{"token", nullptr}, {"user", user}});
                return;
            }
            log::server().info("event=sign_up_pending user={} guest_upgrade={}", pending.user_id,
                               pending.upgrade_guest);
            if (!mailed(
                    send_code(s.settings.outbox_dir, email, "verify-email", code, now + kCodeLifetimeSeconds),
                    email, res))
                return;
            send_json(res, 200, {{"token", nullptr}, {"user", user}});
        });
    });

    router.post("/api/auth/email-otp/verify-email", [&s](const Request& req, Response& res) {
        auto body = read_json_object(req, res);
        std::string email, otp;
        if (!body || !read_fields(*body, res, {{"email", &email}, {"otp", &otp}}) || !check_email(email, res))
            return;
        const CodeResult result =
            accept_signup(s.db, email, code_digest(email, "verify-email", otp), req.remote_addr, unix_now());
        if (!accept_code(result, res)) return;
        log::server().info("event=sign_up user={}", result.user_id);
        auto user = find_user_by_id(s.db, result.user_id);
        send_json(res, 200, {{"status", true}, {"user", user ? user_json(*user) : json(nullptr)}});
    });

    router.post("/api/auth/sign-in/email", [&s](const Request& req, Response& res) {
        auto body = read_json_object(req, res);
        std::string email, password;
        if (!body || !read_fields(*body, res, {{"email", &email}, {"password", &password}}) ||
            !check_email(email, res))
            return;
        // One password check whatever the address, off the HTTP threads: the account's, or a decoy.
        // A sign-up still waiting for its code has no account yet, so it is answered like a wrong
        // password: a stranger who signs up an address and then signs in with that password cannot
        // tell whether the address already had an account.
        answer_after_hashing(s, res, [&s, email, password](Response& res) {
            auto user = find_user_by_email(s.db, email);
            const std::optional<std::string> stored = user ? user->password_hash : std::nullopt;
            const bool match =
                stored ? verify_password(*stored, password) : (verify_password_decoy(password), false);
            if (!match) {
                log::server().info("event=sign_in_failed reason=credentials");
                send_error(res, 401, "Invalid email or password", "INVALID_EMAIL_OR_PASSWORD");
                return;
            }
            if (!user->email_verified) {  // an account from before sign-ups waited for their code
                send_error(
                    res, 403,
                    "Email not verified. Enter the code we e-mailed you, or sign up again for a new code.",
                    "EMAIL_NOT_VERIFIED");
                return;
            }
            log::server().info("event=sign_in user={}", user->id);
            issue_session(res, s, *user);
        });
    });

    router.post("/api/auth/sign-out", [&s](const Request& req, Response& res) {
        auto token = bearer_token(req);
        if (!token) {
            send_error(res, 401, "Not authenticated", "UNAUTHORIZED");
            return;
        }
        // The same answer for a session that had already ended: either way it is over now.
        if (delete_session(s.db, *token)) log::server().info("event=sign_out");
        send_json(res, 200, {{"success", true}});
    });

    router.post("/api/auth/forget-password/email-otp", [&s](const Request& req, Response& res) {
        auto body = read_json_object(req, res);
        std::string email;
        if (!body || !read_fields(*body, res, {{"email", &email}}) || !check_email(email, res)) return;
        if (!may_mail(s, req, email, res)) return;
        // The same answer and the same work whether or not the address has an account: a code is
        // stored either way (one for an address without an account never finds one to reset), and
        // one message goes out either way.
        const std::string code = new_code();
        const std::int64_t expires_at = unix_now() + kCodeLifetimeSeconds;
        put_code(s.db, email, "reset-password", code_digest(email, "reset-password", code), expires_at);
        auto user = find_user_by_email(s.db, email);
        const std::string error =
            user && user->password_hash
                ? send_code(s.settings.outbox_dir, email, "reset-password", code, expires_at)
                : send_notice(s.settings.outbox_dir, email, "reset-password", "Your Velmora password reset",
                              "Someone asked to reset the password of a Velmora account with this address, "
                              "but there is "
                              "no such account. If it was not you, ignore this message.");
        if (!mailed(error, email, res)) return;
        send_json(res, 200, {{"success", true}});
    });

    router.post("/api/auth/email-otp/reset-password", [&s](const Request& req, Response& res) {
        auto body = read_json_object(req, res);
        std::string email, otp, password;
        if (!body || !read_fields(*body, res, {{"email", &email}, {"otp", &otp}, {"password", &password}}) ||
            !check_email(email, res) || !check_password(password, res))
            return;
        // The code is taken only when its new password can be hashed soon.
        if (hashing_busy(s, res)) return;
        if (!accept_code(check_code(s.db, email, "reset-password", code_digest(email, "reset-password", otp),
                                    req.remote_addr, unix_now()),
                         res))
            return;
        answer_after_hashing(s, res, [&s, email, password](Response& res) {
            const std::string hash = hash_password(password);
            if (hash.empty() || !reset_password(s.db, email, hash)) {
                send_error(res, 400, kInvalidCode, "INVALID_OTP");
                return;
            }
            log::server().info("event=password_reset email={}", email);
            send_json(res, 200, {{"success", true}});
        });
    });
}

}  // namespace velmora_server
