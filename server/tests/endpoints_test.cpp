// Every endpoint's success and error paths against the real server on loopback, fresh store.
#include <gtest/gtest.h>

#include <map>

#include "support.h"

namespace velmora_server::test {
namespace {

// Runs HTTP requests against one real server process that the tests of the suite share, and checks
// status, headers, body, log and outbox. The longest test walks a table of steps: each row is
// filled in with a mailed code where it needs one, sent with a token kept from an earlier row, and
// checked, and it may leave a new token for later rows. The order of the rows therefore matters.
// The other tests send their own requests to the same server and store, so a test that signs up
// needs an address no other test uses.
class Endpoints : public ::testing::Test {
protected:
    // Runs once for the suite, not per test. Two of the values are relied on below: the first
    // scenario step expects version 9.9.9, and OversizedBodiesAreRefused needs the 1 MiB upload
    // cap. The high auth rate leaves room for the dozens of auth requests the scenario sends in a
    // row.
    static void SetUpTestSuite() {
        dir_ = make_temp_dir();
        server_ =
            start_server(dir_, {"--latest-version", "9.9.9", "--max-upload-mb", "1", "--auth-rate", "1000"});
    }
    // The server stops before its directory goes, because its log and outbox live there. The exit
    // code is checked with EXPECT, so the directory is removed even after a bad exit.
    static void TearDownTestSuite() {
        EXPECT_EQ(stop_server(server_), 0) << "orderly shutdown";
        remove_tree(dir_);
    }
    // Built on each call because dir_ is empty until SetUpTestSuite has run.
    static std::string outbox() { return dir_ + "/outbox"; }
    // Static because gtest builds a new fixture object for each test, while the directory and the
    // process must outlive them all.
    static inline std::string dir_;
    static inline ServerProcess server_;
};

// One request of a scenario. `auth` names a saved token ("" none, "bogus" a made-up one);
// `body` may hold $verify / $reset (the newest code mailed to the body's email) or $wrong (a
// code that is not it). `checks`: ';'-separated "json-pointer=json" or "json-pointer~substring".
struct Step {
    // Used only to label failure messages; it is not sent.
    const char* what;
    const char* method;
    const char* path;
    // A name must have been saved by an earlier row: the lookup uses at(), which throws on an
    // unknown one. An empty string sends no Authorization header.
    const char* auth;
    // An empty string sends neither a body nor a Content-Type, which differs from sending "{}". A
    // body with a placeholder must also hold an "email", since the code is looked up by it.
    const char* body;
    int status;
    // An empty string skips the body check. A ';' ends a check even inside a value, and a pointer
    // cannot hold '=' or '~', so neither can be written as part of one.
    const char* checks;
    // The default lets rows that start no session leave the field out.
    const char* save_token = "";  // name under which the set-auth-token header is kept
};

// A macro, because only literals join at compile time, also with the raw strings around them. One
// emoji is a single code point but four bytes in UTF-8, so 100 of them are 400 bytes: a limit of
// 100 accepts them only when it counts characters.
#define EMOJI10 "😀😀😀😀😀😀😀😀😀😀"
#define EMOJI100 EMOJI10 EMOJI10 EMOJI10 EMOJI10 EMOJI10 EMOJI10 EMOJI10 EMOJI10 EMOJI10 EMOJI10

// Rows build on each other: the guest becomes Alice and keeps the same token, her mailed code is
// spent once and then tried again, and the password reset invalidates the "alice" token, so later
// rows use "alice2". The reset with a short password must leave the code usable, as the next row
// spends the same one. When inserting a row, check which tokens, codes and passwords are still
// valid at that point.
const Step kAccountScenario[] = {
    {"latest version needs no session", "GET", "/api/v1/desktop/latest", "", "", 200, "/version=\"9.9.9\""},
    {"profile without session", "GET", "/api/v1/user", "", "", 401, "/message~Not authenticated"},
    {"profile with unknown token", "GET", "/api/v1/user", "bogus", "", 401, "/error/message~sign in again"},
    {"guest session", "POST", "/api/auth/sign-in/anonymous", "", "{}", 200, "/user/isAnonymous=true",
     "guest"},
    {"guest profile", "GET", "/api/v1/user", "guest", "", 200,
     "/data/isAnonymous=true;/data/preferredLanguage=\"auto\""},
    {"feedback", "POST", "/api/v1/feedback", "guest",
     R"({"category":"bug","message":"  It froze  ","source":"desktop","contactable":true})", 201,
     "/data/id~-"},
    {"feedback of unknown category", "POST", "/api/v1/feedback", "guest",
     R"({"category":"rant","message":"x","source":"desktop","contactable":false})", 400, "/message~category"},
    {"feedback of spaces", "POST", "/api/v1/feedback", "guest",
     R"({"category":"general","message":"   ","source":"desktop","contactable":false})", 400,
     "/message~message"},
    {"feedback without session", "POST", "/api/v1/feedback", "", R"({"category":"general","message":"x"})",
     401, ""},
    {"sign-up with bad address", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"alice.example.com","password":"secret1","name":"Alice"})", 400,
     "/message=\"Invalid email address\""},
    {"sign-up with short password", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"alice@example.com","password":"12345","name":"Alice"})", 400,
     "/message=\"Password must be at least 6 characters\""},
    {"sign-up without name", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"alice@example.com","password":"secret1"})", 400, "/message~name"},
    {"sign-up with a body that is not JSON", "POST", "/api/auth/sign-up/email", "", "email=alice", 400,
     "/message~JSON"},
    {"guest signs up (upgrade in place)", "POST", "/api/auth/sign-up/email", "guest",
     R"({"email":"Alice@Example.com","password":"secret1","name":"Alice"})", 200,
     "/user/email=\"alice@example.com\";/user/emailVerified=false"},
    {"sign-in before verification (as a wrong password)", "POST", "/api/auth/sign-in/email", "",
     R"({"email":"alice@example.com","password":"secret1"})", 401, "/code=\"INVALID_EMAIL_OR_PASSWORD\""},
    {"verify with a wrong code", "POST", "/api/auth/email-otp/verify-email", "",
     R"({"email":"alice@example.com","otp":"$wrong"})", 400, "/message=\"Invalid or expired code\""},
    {"verify", "POST", "/api/auth/email-otp/verify-email", "",
     R"({"email":"alice@example.com","otp":"$verify"})", 200, "/status=true;/user/emailVerified=true"},
    {"a used code is gone", "POST", "/api/auth/email-otp/verify-email", "",
     R"({"email":"alice@example.com","otp":"$verify"})", 400, "/message=\"Invalid or expired code\""},
    {"the guest session now belongs to Alice", "GET", "/api/v1/user", "guest", "", 200,
     "/data/isAnonymous=false;/data/email=\"alice@example.com\";/data/name=\"Alice\""},
    {"sign-in with wrong password", "POST", "/api/auth/sign-in/email", "",
     R"({"email":"alice@example.com","password":"secret2"})", 401, "/message=\"Invalid email or password\""},
    {"sign-in of unknown address", "POST", "/api/auth/sign-in/email", "",
     R"({"email":"bob@example.com","password":"secret1"})", 401, "/message=\"Invalid email or password\""},
    {"sign-in (address case ignored)", "POST", "/api/auth/sign-in/email", "",
     R"({"email":"ALICE@example.com","password":"secret1"})", 200, "/user/email=\"alice@example.com\"",
     "alice"},
    {"sign-up of a taken address answers as any sign-up", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"alice@example.com","password":"other12","name":"Eve"})", 200, "/user/emailVerified=false"},
    {"and changes nothing", "POST", "/api/auth/sign-in/email", "",
     R"({"email":"alice@example.com","password":"other12"})", 401, ""},
    {"name of 100 emoji (counted in characters)", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"emoji@example.com","password":"secret1","name":")" EMOJI100 R"("})", 200, ""},
    {"name of 101 characters", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"long@example.com","password":"secret1","name":"x)" EMOJI100 R"("})", 400,
     "/message~1 to 100"},
    {"NUL in a name", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"nul@example.com","password":"secret1","name":"Al\u0000ice"})", 400, "/message~control"},
    {"NUL in a password", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"nul@example.com","password":"secr\u0000et1","name":"Alice"})", 400, "/message~NUL"},
    {"password of six emoji is long enough", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"six@example.com","password":"😀😀😀😀😀😀","name":"Six"})", 200, ""},
    {"set language", "PUT", "/api/v1/user", "alice", R"({"preferredLanguage":"nl"})", 200,
     "/data/preferredLanguage=\"nl\""},
    {"language is kept", "GET", "/api/v1/user", "alice", "", 200, "/data/preferredLanguage=\"nl\""},
    {"language that is no code", "PUT", "/api/v1/user", "alice",
     R"({"preferredLanguage":"nl'; DROP TABLE users;--"})", 400, "/message~preferredLanguage"},
    {"default writing style", "GET", "/api/v1/user/preferences", "alice", "", 200,
     "/data/writingStyle=\"AUTO\""},
    {"set writing style", "PUT", "/api/v1/user/preferences", "alice", R"({"writingStyle":"FORMAL"})", 200,
     "/data/writingStyle=\"FORMAL\""},
    {"unknown writing style", "PUT", "/api/v1/user/preferences", "alice", R"({"writingStyle":"LOUD"})", 400,
     "/message~writingStyle"},
    {"writing style is kept", "GET", "/api/v1/user/preferences", "alice", "", 200,
     "/data/writingStyle=\"FORMAL\""},
    {"no transcriptions yet", "GET", "/api/v1/transcriptions?limit=5", "alice", "", 200, "/data=[]"},
    {"limit 0", "GET", "/api/v1/transcriptions?limit=0", "alice", "", 400, "/message~limit"},
    {"limit not a number", "GET", "/api/v1/transcriptions?limit=5x", "alice", "", 400, "/message~limit"},
    {"reset for an unknown address looks the same", "POST", "/api/auth/forget-password/email-otp", "",
     R"({"email":"nobody@example.com"})", 200, "/success=true"},
    {"reset code", "POST", "/api/auth/forget-password/email-otp", "", R"({"email":"alice@example.com"})", 200,
     "/success=true"},
    {"wrong reset code 1", "POST", "/api/auth/email-otp/reset-password", "",
     R"({"email":"alice@example.com","otp":"$wrong","password":"newpass1"})", 400,
     "/message=\"Invalid or expired code\""},
    {"wrong reset code 2", "POST", "/api/auth/email-otp/reset-password", "",
     R"({"email":"alice@example.com","otp":"$wrong","password":"newpass1"})", 400, ""},
    {"new reset code", "POST", "/api/auth/forget-password/email-otp", "", R"({"email":"alice@example.com"})",
     200, ""},
    {"failures count on after a new code", "POST", "/api/auth/email-otp/reset-password", "",
     R"({"email":"alice@example.com","otp":"$wrong","password":"newpass1"})", 400, ""},
    {"reset with short password", "POST", "/api/auth/email-otp/reset-password", "",
     R"({"email":"alice@example.com","otp":"$reset","password":"abc"})", 400, "/message~at least 6"},
    {"reset", "POST", "/api/auth/email-otp/reset-password", "",
     R"({"email":"alice@example.com","otp":"$reset","password":"newpass1"})", 200, "/success=true"},
    {"reset ends old sessions", "GET", "/api/v1/user", "alice", "", 401, ""},
    {"old password no longer works", "POST", "/api/auth/sign-in/email", "",
     R"({"email":"alice@example.com","password":"secret1"})", 401, ""},
    {"new password works", "POST", "/api/auth/sign-in/email", "",
     R"({"email":"alice@example.com","password":"newpass1"})", 200, "", "alice2"},
    {"delete without confirmation", "DELETE", "/api/v1/user", "alice2", "{}", 400, "/error/message~DELETE"},
    {"delete with lower-case word", "DELETE", "/api/v1/user", "alice2", R"({"confirm":"delete"})", 400, ""},
    {"delete", "DELETE", "/api/v1/user", "alice2", R"({"confirm":"DELETE"})", 204, ""},
    {"session gone after delete", "GET", "/api/v1/user", "alice2", "", 401, ""},
    {"account gone after delete", "POST", "/api/auth/sign-in/email", "",
     R"({"email":"alice@example.com","password":"newpass1"})", 401, ""},
    {"address free again", "POST", "/api/auth/sign-up/email", "",
     R"({"email":"alice@example.com","password":"secret1","name":"Alice"})", 200, ""},
    {"guest for sign-out", "POST", "/api/auth/sign-in/anonymous", "", "{}", 200, "", "leaving"},
    {"sign-out without session", "POST", "/api/auth/sign-out", "", "", 401, ""},
    {"sign-out", "POST", "/api/auth/sign-out", "leaving", "", 200, "/success=true"},
    {"session gone after sign-out", "GET", "/api/v1/user", "leaving", "", 401, ""},
    {"unknown path", "GET", "/api/v1/nothing", "", "", 404, "/message=\"Not found\""},
};

// Works on its own copy of the text. The search string must not be empty, since it would match at
// every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the search
    // string is not replaced again.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// Splits the checks and tests them one by one against the parsed body. A failed ASSERT leaves only
// this function, so the caller has to look for fatal failures itself.
void check_body(const Step& step, const std::string& body) {
    // With exceptions off, a body that is not JSON gives a discarded value. That is no object, so
    // the ASSERT below reports it with the step's name.
    const json parsed = json::parse(body, nullptr, false);
    std::string checks = step.checks;
    // For "/data/isAnonymous=true;/data/preferredLanguage=\"auto\"" the first ';' is at 22, so the
    // first check is characters 0 to 21 and the next starts at 23. The last check has no ';' and
    // ends at the size, which puts start one past it and ends the loop.
    for (std::size_t start = 0; start < checks.size();) {
        auto end = checks.find(';', start);
        if (end == std::string::npos) end = checks.size();
        const std::string check = checks.substr(start, end - start);
        start = end + 1;
        // The first '=' or '~' is the operator and later ones belong to the value.
        // "/message~control" gives the pointer "/message" and the wanted text "control".
        const auto op = check.find_first_of("=~");
        const json::json_pointer ptr(check.substr(0, op));
        // Fatal, because at() below would throw on a path that is not there.
        ASSERT_TRUE(parsed.is_object() && parsed.contains(ptr))
            << step.what << ": no " << ptr << " in " << body;
        const std::string want = check.substr(op + 1);
        // The wanted value is parsed as JSON, so types count: true does not equal "true", and a
        // wanted string needs its quotes.
        if (check[op] == '=') {
            EXPECT_EQ(parsed.at(ptr), json::parse(want)) << step.what << ": " << body;
        } else {
            // The wanted text is taken as it stands, without quotes. The value must be a string,
            // as get<std::string>() throws on other types.
            EXPECT_NE(parsed.at(ptr).get<std::string>().find(want), std::string::npos)
                << step.what << ": " << body;
        }
    }
}

TEST_F(Endpoints, AccountAndDataScenario) {
    auto cli = client_for(server_);
    // The made-up token is in the map from the start, so the lookup succeeds and it is the server
    // that has to refuse it.
    std::map<std::string, std::string> tokens{{"bogus", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}};
    for (const Step& step : kAccountScenario) {
        std::string body = step.body;
        if (body.find('$') != std::string::npos) {
            // Parsing works before the placeholders are replaced because they stand inside JSON
            // strings.
            const std::string email = json::parse(body)["email"];
            // The kind of code follows from "$reset" in the body or "reset" in the path. The path
            // is needed for "$wrong", which does not tell the kind: sent to reset-password it must
            // differ from the reset code, not from the verification code.
            const std::string code =
                latest_code(outbox(), email,
                            body.find("$reset") != std::string::npos ||
                                    std::string(step.path).find("reset") != std::string::npos
                                ? "reset-password"
                                : "verify-email");
            // Stops here when no code was mailed, since std::stoi below would throw on an empty
            // string.
            ASSERT_EQ(code.size(), 6u) << step.what << ": no mailed code for " << email;
            // Gives six digits that differ from the code: 123456 becomes 100000 + 123457 = 223457,
            // and 950000 becomes 100000 + 50001 = 150001. The remainder keeps the result between
            // 100000 and 999999.
            const std::string wrong = std::to_string(100000 + (std::stoi(code) + 1) % 900000);
            body =
                replace_all(replace_all(replace_all(body, "$verify", code), "$reset", code), "$wrong", wrong);
        }
        httplib::Headers headers;
        if (*step.auth) headers.emplace("Authorization", "Bearer " + tokens.at(step.auth));
        httplib::Request req;
        req.method = step.method;
        req.path = step.path;
        req.headers = headers;
        if (*step.body) {
            req.body = body;
            req.set_header("Content-Type", "application/json");
        }
        // A generic send lets the row choose the method. The result is empty when the exchange
        // itself failed, which is not the same as an error status.
        auto res = cli.send(req);
        ASSERT_TRUE(res) << step.what << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, step.status) << step.what << ": " << res->body;
        // Holds for every refusal in the table, including the 404 of an unknown path: clients can
        // parse each error as JSON.
        if (step.status >= 400) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << step.what;
        }
        if (*step.checks) check_body(step, res->body);
        if (*step.save_token) {
            const std::string token = res->get_header_value("set-auth-token");
            // 256 bits at 6 bits a character take 42.67, so 43 characters without padding.
            EXPECT_EQ(token.size(), 43u) << step.what << ": 256-bit token, base64url";
            tokens[step.save_token] = token;
        }
        // Ends the scenario after a fatal failure in check_body, as later rows would fail only as
        // a consequence.
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Takes one account through sign-up, verification and sign-in, so that a password, a code, a hash
// and a token have all been in play before the log is read.
TEST_F(Endpoints, CodesGoToTheOutboxAndSecretsStayOutOfTheLog) {
    auto cli = client_for(server_);
    auto res =
        cli.Post("/api/auth/sign-up/email",
                 R"({"email":"carol@example.com","password":"hunter22","name":"Carol"})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string code = latest_code(outbox(), "carol@example.com", "verify-email");
    ASSERT_EQ(code.size(), 6u);
    res = cli.Post("/api/auth/email-otp/verify-email",
                   json{{"email", "carol@example.com"}, {"otp", code}}.dump(), "application/json");
    ASSERT_EQ(res->status, 200);
    res = cli.Post("/api/auth/sign-in/email", R"({"email":"carol@example.com","password":"hunter22"})",
                   "application/json");
    ASSERT_EQ(res->status, 200);
    const std::string token = res->get_header_value("set-auth-token");

    std::ifstream in(dir_ + "/server.log");
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // This positive match also proves that the log was found and read; on an empty log the
    // searches for the password and the hash would pass without testing anything.
    EXPECT_NE(log.find("code=" + code), std::string::npos) << "the log doubles as the outbox";
    EXPECT_EQ(log.find("hunter22"), std::string::npos);
    // A missing token header fails here too: the empty string is found at position 0, not npos.
    EXPECT_EQ(log.find(token), std::string::npos);
    // Encoded Argon2id password hashes begin with this prefix.
    EXPECT_EQ(log.find("$argon2id"), std::string::npos);
}

TEST_F(Endpoints, CorsAnswersOnlyTheAppAndLoopbackPages) {
    // The refused origins are near misses: one begins with the loopback address but names another
    // host, and one is localhost under https instead of http.
    struct Case {
        const char* origin;
        bool allowed;
    } cases[] = {{"app://localhost", true},
                 {"http://127.0.0.1:5173", true},
                 {"http://localhost:4173", true},
                 {"http://evil.example", false},
                 {"http://127.0.0.1.evil.example", false},
                 {"https://localhost", false}};
    auto cli = client_for(server_);
    for (const auto& c : cases) {
        // The preflight gets 204 for a refused origin as well. What makes a browser block the page
        // is the missing allow header, not the status.
        auto pre = cli.Options("/api/v1/user", {{"Origin", c.origin},
                                                {"Access-Control-Request-Method", "GET"},
                                                {"Access-Control-Request-Headers", "authorization"}});
        ASSERT_TRUE(pre);
        EXPECT_EQ(pre->status, 204) << c.origin;
        auto res = cli.Post("/api/auth/sign-in/anonymous", {{"Origin", c.origin}}, "{}", "application/json");
        ASSERT_TRUE(res);
        // Both answers are checked because a browser wants the headers on the actual response as
        // well as on the preflight.
        for (const auto* r : {&*pre, &*res}) {
            // An absent header reads as an empty string, so a refused origin must get no allow
            // header, and an allowed one must get its own origin back rather than "*".
            EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), c.allowed ? c.origin : "")
                << c.origin;
            if (c.allowed) {
                EXPECT_NE(r->get_header_value("Access-Control-Allow-Headers").find("Authorization"),
                          std::string::npos);
                // Without this header, a page's script on another origin could not read the
                // session token from the response.
                EXPECT_EQ(r->get_header_value("Access-Control-Expose-Headers"), "set-auth-token");
            }
        }
    }
}

TEST_F(Endpoints, OversizedBodiesAreRefused) {
    auto cli = client_for(server_);
    // About 70 KiB is far below the 1 MiB upload cap, so the 413 shows that this JSON route has a
    // smaller limit of its own.
    const std::string big_json = R"({"category":"general","message":")" + std::string(70 * 1024, 'a') + "\"}";
    auto res = cli.Post("/api/auth/sign-in/anonymous", big_json, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);

    // An upload over the cap is refused from its announced length, before any of it is sent; a
    // client that asks first (Expect: 100-continue) gets the answer instead of "continue".
    for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
        // Sends only the head, announcing 2 MiB against a cap of 1 MiB; a server that waited for
        // the body would have nothing to read. The head carries no token either, so the size has
        // to be refused before the session is.
        const std::string reply =
            raw_exchange(server_.port, std::string("POST /api/v1/transcribe/stream HTTP/1.1\r\n"
                                                   "Host: 127.0.0.1\r\n"
                                                   "Content-Type: multipart/form-data; boundary=b\r\n"
                                                   "Content-Length: 2097152\r\n") +
                                           expect + "\r\n");
        // The match must be at position 0, so a "100 Continue" sent ahead of the refusal would
        // fail.
        EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << expect << reply;
        EXPECT_NE(reply.find("Recording too large (at most 1 MiB)"), std::string::npos) << reply;
    }
}

}  // namespace
}  // namespace velmora_server::test
