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

json user_json(const User& u) {
  return {{"id", u.id},
          {"name", u.name},
          {"email", u.email ? json(*u.email) : json(nullptr)},
          {"emailVerified", u.email_verified},
          {"isAnonymous", u.is_anonymous},
          {"createdAt", u.created_at}};
}

void issue_session(Response& res, Services& s, const User& user) {
  const std::string token = create_session(s.db, user.id, s.settings.session_days);
  res.set_header("set-auth-token", token);
  send_json(res, 200, {{"user", user_json(user)}});
}

// Reads the listed string fields; answers 400 when one has the wrong type or is missing.
bool read_fields(const json& body, Response& res, std::initializer_list<std::pair<const char*, std::string*>> fields) {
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

bool check_password(const std::string& password, Response& res) {
  if (password.size() < kMinPassword) {
    send_error(res, 400, "Password must be at least 6 characters", "PASSWORD_TOO_SHORT");
    return false;
  }
  if (password.size() > kMaxPassword) {
    send_error(res, 400, "Password must be at most 128 characters", "PASSWORD_TOO_LONG");
    return false;
  }
  return true;
}

bool send_new_code(Services& s, const std::string& email, const std::string& purpose, Response& res) {
  const std::string code = new_code();
  const std::int64_t expires_at = unix_now() + kCodeLifetimeSeconds;
  put_code(s.db, email, purpose, code_digest(email, purpose, code), expires_at);
  const std::string error = send_code(s.settings.outbox_dir, email, purpose, code, expires_at);
  if (error.empty()) return true;
  log::server().error("event=mail_failed to={} error=\"{}\"", email, error);
  send_error(res, 500, "The code could not be sent; try again later", "MAIL_FAILED");
  return false;
}

// Answers the failure of a code check; true when the code was accepted.
bool accept_code(Services& s, const std::string& email, const std::string& purpose, const std::string& otp,
                 Response& res) {
  switch (check_code(s.db, email, purpose, code_digest(email, purpose, otp), unix_now())) {
    case CodeCheck::Ok: return true;
    case CodeCheck::Missing: send_error(res, 400, "Invalid or expired code", "INVALID_OTP"); break;
    case CodeCheck::Expired: send_error(res, 400, "Code expired; request a new one", "OTP_EXPIRED"); break;
    case CodeCheck::TooManyAttempts:
      send_error(res, 403, "Too many attempts; request a new code", "TOO_MANY_ATTEMPTS");
      break;
    case CodeCheck::Wrong: send_error(res, 400, "Invalid code", "INVALID_OTP"); break;
  }
  return false;
}

}  // namespace

void add_auth_routes(Router& router, Services& s) {
  router.post("/api/auth/sign-in/anonymous", [&s](const Request& req, Response& res) {
    if (!read_json_object(req, res)) return;
    const User user = create_anonymous_user(s.db);
    log::server().info("event=guest_created user={}", user.id);
    issue_session(res, s, user);
  });

  router.post("/api/auth/sign-up/email", [&s](const Request& req, Response& res) {
    auto body = read_json_object(req, res);
    std::string email, password, name;
    if (!body || !read_fields(*body, res, {{"email", &email}, {"password", &password}, {"name", &name}})) return;
    name = trim(name);
    if (!check_email(email, res) || !check_password(password, res)) return;
    if (name.empty() || name.size() > kMaxName) {
      send_error(res, 400, "Name must be 1 to 100 characters", "INVALID_NAME");
      return;
    }
    // A guest who signs up keeps their account (and transcriptions); any other bearer is ignored.
    std::optional<std::string> guest_id;
    if (auto token = bearer_token(req))
      if (auto current = user_for_session(s.db, *token); current && current->is_anonymous) guest_id = current->id;
    const std::string hash = hash_password(password);
    if (hash.empty()) {
      send_error(res, 500, "Could not store the password; try again", "HASH_FAILED");
      return;
    }
    const SignUpResult result = sign_up(s.db, email, name, hash, guest_id);
    if (result.outcome == SignUpOutcome::EmailTaken) {
      send_error(res, 422, "User already exists. Use another email or sign in.", "USER_ALREADY_EXISTS");
      return;
    }
    log::server().info("event=sign_up user={} guest_upgrade={}", result.user_id,
                       result.outcome == SignUpOutcome::UpgradedGuest);
    if (!send_new_code(s, email, "verify-email", res)) return;
    auto user = find_user_by_id(s.db, result.user_id);
    send_json(res, 200, {{"token", nullptr}, {"user", user ? user_json(*user) : json(nullptr)}});
  });

  router.post("/api/auth/email-otp/verify-email", [&s](const Request& req, Response& res) {
    auto body = read_json_object(req, res);
    std::string email, otp;
    if (!body || !read_fields(*body, res, {{"email", &email}, {"otp", &otp}}) || !check_email(email, res)) return;
    if (!accept_code(s, email, "verify-email", otp, res)) return;
    mark_email_verified(s.db, email);
    auto user = find_user_by_email(s.db, email);
    send_json(res, 200, {{"status", true}, {"user", user ? user_json(*user) : json(nullptr)}});
  });

  router.post("/api/auth/sign-in/email", [&s](const Request& req, Response& res) {
    auto body = read_json_object(req, res);
    std::string email, password;
    if (!body || !read_fields(*body, res, {{"email", &email}, {"password", &password}}) || !check_email(email, res))
      return;
    auto user = find_user_by_email(s.db, email);
    const bool known = user && user->password_hash;
    const bool match = known ? verify_password(*user->password_hash, password) : (verify_password_decoy(password), false);
    if (!match) {
      log::server().info("event=sign_in_failed reason=credentials");
      send_error(res, 401, "Invalid email or password", "INVALID_EMAIL_OR_PASSWORD");
      return;
    }
    if (!user->email_verified) {
      send_error(res, 403, "Email not verified. Enter the code we e-mailed you, or sign up again for a new code.",
                 "EMAIL_NOT_VERIFIED");
      return;
    }
    log::server().info("event=sign_in user={}", user->id);
    issue_session(res, s, *user);
  });

  router.post("/api/auth/forget-password/email-otp", [&s](const Request& req, Response& res) {
    auto body = read_json_object(req, res);
    std::string email;
    if (!body || !read_fields(*body, res, {{"email", &email}}) || !check_email(email, res)) return;
    // The answer is the same whether or not the address has an account.
    if (auto user = find_user_by_email(s.db, email); user && user->password_hash)
      if (!send_new_code(s, email, "reset-password", res)) return;
    send_json(res, 200, {{"success", true}});
  });

  router.post("/api/auth/email-otp/reset-password", [&s](const Request& req, Response& res) {
    auto body = read_json_object(req, res);
    std::string email, otp, password;
    if (!body || !read_fields(*body, res, {{"email", &email}, {"otp", &otp}, {"password", &password}}) ||
        !check_email(email, res) || !check_password(password, res))
      return;
    if (!accept_code(s, email, "reset-password", otp, res)) return;
    const std::string hash = hash_password(password);
    if (hash.empty() || !reset_password(s.db, email, hash)) {
      send_error(res, 400, "Invalid or expired code", "INVALID_OTP");
      return;
    }
    log::server().info("event=password_reset email={}", email);
    send_json(res, 200, {{"success", true}});
  });
}

}  // namespace velmora_server
