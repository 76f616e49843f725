// The service under attack, one table per kind of attack, each against the real process on
// loopback with a fresh store: guessing codes, taking over a sign-up, slow and idle clients,
// header floods, request floods, requests from other sites, forged log lines; abandoned
// recordings, uploads without a session, body budgets, one address filling the decoder queue,
// bursts of sign-ins, answers that would tell whether an address has an account, a stranger's
// wrong codes, ambiguous framing, and names and feedback that would not be bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "support.h"

namespace velmora_server::test {
namespace {

using Clock = std::chrono::steady_clock;

// A fresh server for one test, stopped (and checked to stop cleanly) at the end.
struct Running {
    explicit Running(const std::vector<std::string>& extra = {})
        : dir(make_temp_dir()), server(start_server(dir, extra)) {}
    ~Running() {
        EXPECT_EQ(stop_server(server), 0) << "orderly shutdown";
        remove_tree(dir);
    }
    std::string outbox() const { return dir + "/outbox"; }
    std::string log() const {
        std::ifstream in(dir + "/server.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
    ServerProcess server;
};

httplib::Result post_json(httplib::Client& cli, const std::string& path, const json& body,
                          const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return cli.Post(path.c_str(), headers, body.dump(), "application/json");
}

// Signs up `email` and enters its code: an account with `password`.
bool make_account(const Running& run, httplib::Client& cli, const std::string& email,
                  const std::string& password) {
    auto up = post_json(cli, "/api/auth/sign-up/email",
                        {{"email", email}, {"password", password}, {"name", "Bob"}});
    auto in = post_json(cli, "/api/auth/email-otp/verify-email",
                        {{"email", email}, {"otp", latest_code(run.outbox(), email, "verify-email")}});
    return up && up->status == 200 && in && in->status == 200;
}

std::string new_guest_token(httplib::Client& cli) {
    auto res = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json");
    return res ? res->get_header_value("set-auth-token") : "";
}

// Whether `reply` is an error in the service's shape: a JSON body with a code and a message.
bool service_error(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = reply.substr(0, end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head.find("\r\ncontent-type: application/json") == std::string::npos) return false;
    const json body = json::parse(reply.substr(end + 4), nullptr, false);
    return body.is_object() && body.contains("code") && body.contains("message") && body.contains("error");
}

std::string wrong_code(const std::string& code) {
    return std::to_string(100000 + (std::stoi(code) + 1) % 900000);
}

// Every code mailed to `email` (oldest first), with the messages that carried none left out.
std::vector<std::string> codes_mailed(const std::string& outbox, const std::string& email,
                                      const std::string& purpose = "verify-email") {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string suffix = "-" + email + "-" + purpose + ".txt";
    for (const auto& entry : std::filesystem::directory_iterator(outbox, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> codes;
    for (const auto& name : names) {
        std::ifstream in(outbox + "/" + name);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("code: ", 0) == 0) codes.push_back(line.substr(6));
    }
    return codes;
}

// The newest code mailed to `email` for `purpose` ("" when none).
std::string newest_code(const std::string& outbox, const std::string& email, const std::string& purpose) {
    const auto codes = codes_mailed(outbox, email, purpose);
    return codes.empty() ? "" : codes.back();
}

TEST(Attacks, GuessingCodesLocksTheAddressEvenAcrossNewCodes) {
    Running run;
    auto cli = client_for(run.server);
    // Bob has an account, for the reset case.
    ASSERT_TRUE(make_account(run, cli, "bob@example.com", "secret1"));
    struct Case {
        const char* what;
        const char* email;
        const char* purpose;
        const char* ask;    // the route that mails a code
        const char* check;  // the route that takes it
    } cases[] = {
        {"verification code of a sign-up", "carol@example.com", "verify-email", "/api/auth/sign-up/email",
         "/api/auth/email-otp/verify-email"},
        {"password reset code", "bob@example.com", "reset-password", "/api/auth/forget-password/email-otp",
         "/api/auth/email-otp/reset-password"},
    };
    for (const auto& c : cases) {
        const json ask = {{"email", c.email}, {"password", "attacker1"}, {"name", "Mallory"}};
        auto guess = [&](const std::string& otp) {
            return post_json(cli, c.check, {{"email", c.email}, {"otp", otp}, {"password", "attacker1"}});
        };
        // Bob's sign-up mailed him one message already; the limit counts messages per address.
        int mailed = std::string(c.email) == "bob@example.com" ? 1 : 0;
        // Three wrong guesses on a first code, then a new code (for a sign-up still waiting, a notice
        // and the same code) and two more: five failures in all.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(post_json(cli, c.ask, ask)->status, 200) << c.what;
            ++mailed;
            const std::string code = newest_code(run.outbox(), c.email, c.purpose);
            for (int i = 0; i < 3 - round; ++i)
                EXPECT_EQ(guess(wrong_code(code))->status, 400) << c.what << " round " << round;
        }
        // The newest, right code is refused now too, with the time to wait; so is a code asked for later.
        for (int i = 0; i < 2; ++i) {
            if (i == 1) {
                ASSERT_EQ(post_json(cli, c.ask, ask)->status, 200) << c.what;
                ++mailed;
            }
            auto locked = guess(newest_code(run.outbox(), c.email, c.purpose));
            ASSERT_TRUE(locked);
            EXPECT_EQ(locked->status, 403) << c.what << ": " << locked->body;
            EXPECT_NE(locked->body.find("Too many attempts"), std::string::npos) << c.what;
            EXPECT_GE(std::atoi(locked->get_header_value("Retry-After").c_str()), 1) << c.what;
        }
        // Asking for codes is limited per address too: 5 messages an hour by default.
        for (; mailed < 5; ++mailed) EXPECT_EQ(post_json(cli, c.ask, ask)->status, 200) << c.what;
        auto limited = post_json(cli, c.ask, ask);
        EXPECT_EQ(limited->status, 429) << c.what << ": " << limited->body;
    }
    // Bob's password is unchanged and Carol has no account.
    EXPECT_EQ(
        post_json(cli, "/api/auth/sign-in/email", {{"email", "bob@example.com"}, {"password", "secret1"}})
            ->status,
        200);
    EXPECT_EQ(
        post_json(cli, "/api/auth/sign-in/email", {{"email", "carol@example.com"}, {"password", "attacker1"}})
            ->status,
        401)
        << "still only a sign-up waiting for its code (answered as a wrong password)";
}

TEST(Attacks, ASecondSignUpCannotTakeOverAWaitingOne) {
    Running run({"--auth-rate", "100000", "--client-codes-per-hour", "100000"});
    auto cli = client_for(run.server);
    const std::string flac = encode_flac(tone(0.5, 16000, 1), 16000, 1);
    // Who signs up, in turn, for the same address: the owner first (as a guest with a recording),
    // then a stranger with a password of their own, perhaps more than once.
    enum Who { Owner, Stranger };
    const std::vector<std::vector<Who>> orders = {
        {Owner, Stranger},
        {Owner, Stranger, Stranger},
        {Owner, Stranger, Owner},
    };
    int address = 0;
    for (const auto& order : orders) {
        // Every code in the mailbox, entered in every order; each order on an address of its own.
        std::vector<std::string> codes;
        std::vector<std::size_t> tried;  // indexes into `codes`, permuted
        for (bool more = true; more; ++address) {
            const std::string email = "owner" + std::to_string(address) + "@example.com";
            const std::string what = "sign-ups " + std::to_string(order.size()) + ", address " + email;
            const std::string guest = new_guest_token(cli);
            ASSERT_EQ(post_audio(cli, "/transcribe/stream", guest, flac, {})->status, 200) << what;
            for (Who who : order) {
                auto up = post_json(cli, "/api/auth/sign-up/email",
                                    {{"email", email},
                                     {"password", who == Owner ? "owner-pass" : "stranger-pass"},
                                     {"name", who == Owner ? "Owner" : "Mallory"}},
                                    who == Owner ? guest : "");
                ASSERT_EQ(up->status, 200) << what;
                EXPECT_EQ(json::parse(up->body)["token"], nullptr)
                    << what << ": the same answer for every case";
            }
            codes = codes_mailed(run.outbox(), email);
            ASSERT_FALSE(codes.empty()) << what;
            if (tried.empty())
                for (std::size_t i = 0; i < codes.size(); ++i) tried.push_back(i);
            ASSERT_EQ(tried.size(), codes.size()) << what << ": the same mail for the same sign-ups";
            for (std::size_t i : tried)
                post_json(cli, "/api/auth/email-otp/verify-email", {{"email", email}, {"otp", codes[i]}});
            EXPECT_EQ(
                post_json(cli, "/api/auth/sign-in/email", {{"email", email}, {"password", "stranger-pass"}})
                    ->status,
                401)
                << what << ": the stranger's password never signs in";
            auto owner =
                post_json(cli, "/api/auth/sign-in/email", {{"email", email}, {"password", "owner-pass"}});
            EXPECT_EQ(owner->status, 200) << what;
            auto mine = cli.Get("/api/v1/transcriptions?limit=5", {{"Authorization", "Bearer " + guest}});
            EXPECT_EQ(json::parse(mine->body)["data"].size(), 1u) << what << ": the guest kept its recording";
            more = std::next_permutation(tried.begin(), tried.end());
        }
    }
    // The stranger's sign-ups mailed the owner a notice each, without a code.
    EXPECT_NE(run.log().find("event=sign_up_of_waiting_address"), std::string::npos);
}

// Sends `bytes` one at a time, `gap` apart, on each socket in turn, until `until`.
void trickle(std::vector<int>& fds, const std::string& bytes, std::chrono::milliseconds gap,
             Clock::time_point until) {
    for (std::size_t i = 0; Clock::now() < until; ++i) {
        for (int fd : fds) send(fd, &bytes[i % bytes.size()], 1, MSG_NOSIGNAL);
        poll(nullptr, 0, static_cast<int>(gap.count()));
    }
}

// True once the server has closed every socket (read gives 0 or an error), within `limit`.
bool all_closed(std::vector<int>& fds, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::vector<bool> closed(fds.size(), false);
    std::size_t left = fds.size();
    char buffer[4096];
    while (left > 0 && Clock::now() < end) {
        std::vector<pollfd> pfds;
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (!closed[i]) pfds.push_back({fds[i], POLLIN, 0});
        if (poll(pfds.data(), pfds.size(), 100) <= 0) continue;
        for (const auto& p : pfds) {
            if (!p.revents) continue;
            if (recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                for (std::size_t i = 0; i < fds.size(); ++i)
                    if (fds[i] == p.fd && !closed[i]) closed[i] = true, --left;
            }
        }
    }
    return left == 0;
}

TEST(Attacks, SlowAndIdleClientsDoNotHoldUpOthers) {
    // The attacker connects from another loopback address (another client to the server).
    Running run({"--request-timeout", "3"});
    auto cli = client_for(run.server);
    cli.set_read_timeout(1);
    struct Case {
        const char* what;
        std::string opening;   // sent at once
        std::string trickled;  // then a byte at a time
    } cases[] = {
        {"head sent a byte at a time", "",
         "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: aaaaaaaaaaaaaaaaaaaa"},
        {"head begun, then silence", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""},
        {"body sent a byte at a time",
         "POST /api/auth/sign-in/anonymous HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 60000\r\n\r\n",
         "{"},
    };
    for (const auto& c : cases) {
        std::vector<int> slow;
        for (int i = 0; i < 64; ++i) {
            const int fd = connect_raw(run.server.port, "127.0.0.2");
            ASSERT_GE(fd, 0) << c.what;
            send(fd, c.opening.data(), c.opening.size(), MSG_NOSIGNAL);
            slow.push_back(fd);
        }
        // Health answers within a second, again and again, while the 64 are open.
        const auto until = Clock::now() + std::chrono::milliseconds(1500);
        std::thread attacker([&] {
            if (!c.trickled.empty()) trickle(slow, c.trickled, std::chrono::milliseconds(100), until);
        });
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            auto res = cli.Get("/api/health");
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            ASSERT_TRUE(res) << c.what << ": " << httplib::to_string(res.error());
            EXPECT_EQ(res->status, 200) << c.what;
            EXPECT_LT(ms, 1000) << c.what;
        }
        attacker.join();
        // One more from the same client is over its cap (64) and is closed at once. Checked in the
        // first case only: later, the server may still be releasing the previous case's connections.
        if (&c == &cases[0]) {
            const int extra = connect_raw(run.server.port, "127.0.0.2");
            std::vector<int> over{extra};
            EXPECT_TRUE(extra < 0 || all_closed(over, std::chrono::milliseconds(1000)))
                << c.what << ": per-client cap";
            if (extra >= 0) close(extra);
        }
        // Whatever they do, the slow requests are cut at the request deadline (3 s here).
        EXPECT_TRUE(all_closed(slow, std::chrono::seconds(6))) << c.what;
        for (int fd : slow) close(fd);
    }
    // A POST with neither body nor length is answered at once, not after a timeout.
    const auto t0 = Clock::now();
    const std::string reply = raw_exchange(
        run.server.port,
        "POST /api/auth/sign-in/anonymous HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
}

// Sends a request head of `fields` header lines as fast as the server takes it; returns the
// reply (empty when the server reset the connection before its answer could be read).
std::string flood(int port, std::size_t fields, std::size_t field_size) {
    const int fd = connect_raw(port);
    std::string head = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string line = "X-Flood: " + std::string(field_size, 'a') + "\r\n";
    std::string chunk;
    while (chunk.size() < 64 * 1024) chunk += line;
    const std::size_t per_chunk = chunk.size() / line.size();
    for (std::size_t sent = 0; sent < fields; sent += per_chunk)
        if (send(fd, chunk.data(), std::min(per_chunk, fields - sent) * line.size(), MSG_NOSIGNAL) <= 0)
            break;
    send(fd, "\r\n", 2, MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, 5000) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

TEST(Attacks, HeaderFloodsAreRefusedWithoutHoldingMemory) {
    Running run;
    auto cli = client_for(run.server);
    ASSERT_EQ(cli.Get("/api/health")->status, 200);
    const long rss_before = rss_kib(run.server.pid);
    struct Case {
        const char* what;
        std::size_t fields, field_size;
        bool reply_expected;  // a flood far past the cap may be reset before its answer is read
    } cases[] = {
        {"101 small fields", 101, 4, true},
        {"one field of 64 KiB", 1, 64 * 1024, true},
        {"2,000 fields", 2000, 8, true},
        {"a million fields (about 100 MB)", 1'000'000, 88, false},
    };
    for (const auto& c : cases) {
        const std::string reply = flood(run.server.port, c.fields, c.field_size);
        if (c.reply_expected || !reply.empty()) {
            EXPECT_EQ(reply.rfind("HTTP/1.1 431", 0), 0u) << c.what << ": " << reply.substr(0, 200);
            EXPECT_TRUE(service_error(reply)) << c.what << ": " << reply.substr(0, 200);
        }
        auto health = cli.Get("/api/health");
        ASSERT_TRUE(health) << c.what;
        EXPECT_EQ(health->status, 200) << c.what;
    }
    const long growth = rss_kib(run.server.pid) - rss_before;
    EXPECT_LT(growth, 8 * 1024) << "KiB of resident memory gained by the floods";
}

TEST(Attacks, FloodsOfRequestsAreAnsweredWith429AndRetryAfter) {
    struct Case {
        const char* what;
        std::vector<std::string> settings;
        int allowed;
        std::function<httplib::Result(httplib::Client&, int)> send;
    } cases[] = {
        {"requests per client address",
         {"--client-rate", "20"},
         20,
         [](httplib::Client& cli, int) { return cli.Get("/api/health"); }},
        {"account requests per client address",
         {"--auth-rate", "5"},
         5,
         [](httplib::Client& cli, int) {
             return post_json(cli, "/api/auth/sign-in/email",
                              {{"email", "x@example.com"}, {"password", "secret1"}});
         }},
        {"guest accounts per client address",
         {"--guests-per-hour", "3"},
         3,
         [](httplib::Client& cli, int) {
             return cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json");
         }},
        {"codes per e-mail address",
         {"--codes-per-hour", "2"},
         2,
         [](httplib::Client& cli, int) {
             return post_json(cli, "/api/auth/forget-password/email-otp", {{"email", "x@example.com"}});
         }},
        {"codes per client address",
         {"--client-codes-per-hour", "3"},
         3,
         [](httplib::Client& cli, int i) {
             return post_json(cli, "/api/auth/forget-password/email-otp",
                              {{"email", "x" + std::to_string(i) + "@example.com"}});
         }},
        {"requests per account",
         {"--account-rate", "4"},
         4,
         [token = std::string()](httplib::Client& cli, int) mutable {
             if (token.empty()) {
                 // Only the account's own requests are counted here, so a failed sign-in must show
                 // as such rather than as a request the limit let through.
                 auto guest = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json");
                 if (guest) token = guest->get_header_value("set-auth-token");
                 if (token.empty()) {
                     ADD_FAILURE() << "guest sign-in: " << (guest ? guest->status : -1) << " "
                                   << (guest ? guest->body : std::string());
                     return guest;
                 }
             }
             return cli.Get("/api/v1/user", {{"Authorization", "Bearer " + token}});
         }},
    };
    for (auto& c : cases) {
        Running run(c.settings);
        auto cli = client_for(run.server);
        for (int i = 0; i < c.allowed; ++i) {
            auto res = c.send(cli, i);
            ASSERT_TRUE(res) << c.what;
            EXPECT_NE(res->status, 429) << c.what << " request " << i;
        }
        auto res = c.send(cli, c.allowed);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 429) << c.what << ": " << res->body;
        const std::string retry = res->get_header_value("Retry-After");
        EXPECT_FALSE(retry.empty()) << c.what;
        EXPECT_GE(std::atoi(retry.c_str()), 1) << c.what;
        EXPECT_NE(res->body.find("Too many requests"), std::string::npos) << c.what;
    }
}

TEST(Attacks, OtherSitesAndHostNamesAreRefused) {
    Running run({"--public-host", "velmora.example.org"});
    struct Case {
        const char* what;
        std::string host;  // "" sends none
        std::string extra_headers;
        std::string content_type;
        int status;
    } cases[] = {
        {"loopback address", "127.0.0.1:" + std::to_string(run.server.port), "", "application/json", 200},
        {"localhost", "localhost:" + std::to_string(run.server.port), "", "application/json", 200},
        {"IPv6 loopback", "[::1]:" + std::to_string(run.server.port), "", "application/json", 200},
        {"configured public name", "velmora.example.org", "", "application/json; charset=utf-8", 200},
        {"foreign name (DNS rebinding)", "evil.example:" + std::to_string(run.server.port), "",
         "application/json", 421},
        {"loopback-looking foreign name", "127.0.0.1.evil.example", "", "application/json", 421},
        {"no Host at all", "", "", "application/json", 421},
        {"JSON sent as text/plain", "127.0.0.1", "", "text/plain", 415},
        {"JSON sent as a form", "127.0.0.1", "", "application/x-www-form-urlencoded", 415},
        {"JSON sent without a type", "127.0.0.1", "", "", 415},
        {"from another site's page", "127.0.0.1", "Origin: http://evil.example\r\n", "application/json", 403},
        {"from the app's page", "127.0.0.1", "Origin: app://localhost\r\n", "application/json", 200},
    };
    const std::string body = R"({"email":"victim@example.com"})";
    for (const auto& c : cases) {
        std::string request = "POST /api/auth/forget-password/email-otp HTTP/1.1\r\n";
        if (!c.host.empty()) request += "Host: " + c.host + "\r\n";
        if (!c.content_type.empty()) request += "Content-Type: " + c.content_type + "\r\n";
        request += c.extra_headers + "Content-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
        const std::string reply = raw_exchange(run.server.port, request);
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.what << ": " << reply;
    }
    // Only the accepted requests mailed anything.
    EXPECT_EQ(outbox_count(run.outbox()), 5u);
}

TEST(Attacks, ControlCharactersCannotForgeLogLines) {
    Running run;
    struct Case {
        const char* what;
        const char* path;
        const char* raw;  // what must not appear in the log
    } cases[] = {
        {"line feed", "/api/v1/x%0Aevent=sign_in%20user=admin", "\nevent=sign_in"},
        {"carriage return and line feed", "/api/v1/x%0D%0A2026-01-01T00:00:00.000Z%20info", "\r\n2026-01-01"},
        {"terminal escape", "/api/v1/x%1B[2J%1B]0;owned%07", "\x1b["},
        {"C1 control (CSI)", "/api/v1/x%C2%9B31m", "\xc2\x9b"},
    };
    for (const auto& c : cases) {
        const std::string reply =
            raw_exchange(run.server.port, std::string("GET ") + c.path +
                                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << c.what << ": " << reply;
    }
    // A request's log line is written (and flushed) before its answer goes out.
    const std::string log = run.log();
    for (const auto& c : cases) EXPECT_EQ(log.find(c.raw), std::string::npos) << c.what;
    EXPECT_NE(log.find("path=/api/v1/x\\x0aevent=sign_in"), std::string::npos) << "escaped, still readable";
    // Every line is a log line: a time stamp first.
    static const std::regex stamp(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error|critical) velmora-server )");
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_TRUE(std::regex_search(log.substr(start, end - start), stamp))
            << log.substr(start, end - start);
}

TEST(Attacks, TheStoreIsReadableByItsOwnerOnly) {
    if (on_postgres()) GTEST_SKIP() << "the file modes of a SQLite store";
    // A store left world-readable by an earlier version is tightened at start.
    const std::string dir = make_temp_dir();
    ASSERT_EQ(::mkdir((dir + "/data").c_str(), 0755), 0);
    std::ofstream(dir + "/data/velmora.db").close();
    ::chmod((dir + "/data/velmora.db").c_str(), 0644);
    ServerProcess server = start_server(dir, {"--data-dir", dir + "/data", "--db", dir + "/data/velmora.db"});
    auto cli = client_for(server);
    ASSERT_EQ(post_json(cli, "/api/auth/forget-password/email-otp", {{"email", "x@example.com"}})->status,
              200);
    struct Case {
        std::string path;
        unsigned mode;
    } cases[] = {{dir + "/data", 0700}, {dir + "/data/velmora.db", 0600}, {dir + "/outbox", 0700}};
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
    }
    EXPECT_EQ(stop_server(server), 0);
    remove_tree(dir);
}

// --- a service that stays available when one client misbehaves ---

httplib::Client busy_client(const Running& run) {
    auto cli = client_for(run.server);
    cli.set_read_timeout(5);
    return cli;
}

std::string new_guest(httplib::Client& cli) {
    auto res = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json");
    return res ? res->get_header_value("set-auth-token") : "";
}

// Health-check latencies in ms from 127.0.0.1, one check every 50 ms while `attack` runs on another
// thread (at least five).
std::vector<double> health_beside(const Running& run, const std::function<void()>& attack) {
    std::atomic<bool> done{false};
    std::thread attacker([&] {
        attack();
        done = true;
    });
    auto cli = busy_client(run);
    std::vector<double> ms;
    while (!done || ms.size() < 5) {
        const auto t0 = Clock::now();
        auto res = cli.Get("/api/health");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        EXPECT_TRUE(res && res->status == 200) << "health check " << ms.size();
        poll(nullptr, 0, 50);
    }
    attacker.join();
    return ms;
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Health answers beside an attack: 0.3 ms when idle; a worker held by the attack made it seconds.
// The median is held to 100 ms; single checks may wait longer for a core on a loaded machine.
void expect_available(const std::vector<double>& health, const std::string& what) {
    EXPECT_LT(median(health), 100) << what << ": median health check (ms)";
    EXPECT_LT(worst(health), 1000) << what << ": slowest health check (ms)";
}

// An upload request as it goes on the wire (Connection: close).
std::string upload_request(const std::string& path, const std::string& token, const std::string& audio,
                           const std::string& extra_headers = "") {
    const std::string boundary = "velmoraAttackBoundary";
    const std::string body = multipart_body(boundary, audio, {});
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    return head + "Content-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extra_headers + "\r\n" + body;
}

std::string json_request(const std::string& path, const json& body) {
    const std::string text = body.dump();
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

// The server's CPU time so far (user and system), in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits (at most a minute) until the server has used no CPU for half a second.
void wait_until_idle(pid_t pid) {
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    for (double before = cpu_seconds(pid); Clock::now() < give_up;) {
        poll(nullptr, 0, 500);
        const double now = cpu_seconds(pid);
        if (now - before < 0.02) return;
        before = now;
    }
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

TEST(Attacks, AbandonedRecordingsHoldNoHttpThreadAndAreNeitherRecognisedNorStored) {
    const std::string flac = encode_flac(voice(10), 16000, 1);
    struct Case {
        const char* what;
        const char* path;
    } cases[] = {
        {"one answer when done", "/api/v1/transcribe"},
        {"streamed answer", "/api/v1/transcribe/stream"},
    };
    for (const auto& c : cases) {
        Running run({"--client-rate", "100000"});
        auto cli = busy_client(run);
        const std::string token = new_guest(cli);
        const std::string request = upload_request(c.path, token, flac);
        const double cpu_before = cpu_seconds(run.server.pid);
        // 16 recordings of 10 s, 150 ms apart, each abandoned as soon as it is sent.
        const auto health = health_beside(run, [&] {
            for (int i = 0; i < 16; ++i) {
                const int fd = connect_raw(run.server.port, "127.0.0.2");
                send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                close(fd);
                poll(nullptr, 0, 150);
            }
        });
        expect_available(health, c.what);
        wait_until_idle(run.server.pid);
        // Recognising all 16 takes about 27 s of CPU; at most the pieces already on a decoder when
        // their client went are finished.
        EXPECT_LT(cpu_seconds(run.server.pid) - cpu_before, 8.0) << c.what << ": CPU seconds spent";
        auto list = cli.Get("/api/v1/transcriptions?limit=100", {{"Authorization", "Bearer " + token}});
        ASSERT_TRUE(list) << c.what;
        EXPECT_EQ(json::parse(list->body)["data"].size(), 0u) << c.what << ": nothing stored";
        EXPECT_EQ(count_of(run.log(), "status=COMPLETED"), 0u) << c.what;
    }
}

TEST(Attacks, UploadsAreRefusedFromTheirHeadWithoutAValidSession) {
    Running run({"--client-rate", "100000"});
    auto cli = busy_client(run);
    const std::string token = new_guest(cli);
    const std::string form = "multipart/form-data; boundary=velmoraAttackBoundary";
    auto head = [&](const std::string& path, const std::string& type, const std::string& auth,
                    std::size_t length) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Content-Type: " + type +
               "\r\nContent-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
    };
    struct Route {
        const char* path;
        std::string type;
    } routes[] = {
        {"/api/v1/transcribe", form},
        {"/api/v1/transcribe/stream", form},
        {"/api/v1/transcribe/live", "audio/flac"},
    };
    struct Case {
        const char* what;
        std::string auth;
        int status;  // the first answer, before any of the body is sent
    } cases[] = {
        {"no session", "", 401},
        {"unknown session", "Authorization: Bearer bm90LWEtc2Vzc2lvbg\r\n", 401},
        {"valid session", "Authorization: Bearer " + token + "\r\n", 100},
    };
    for (const auto& r : routes)
        for (const auto& c : cases) {
            const std::string what = std::string(r.path) + ", " + c.what;
            const int fd = connect_raw(run.server.port);
            const std::string request = head(r.path, r.type, c.auth, 5 << 20);
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            const std::string reply = read_reply(fd, 2000, true);
            EXPECT_EQ(status_of(reply), c.status) << what << ": " << reply;
            if (c.status != 100) {
                EXPECT_EQ(reply.find("100 Continue"), std::string::npos) << what;
                EXPECT_TRUE(read_reply(fd, 2000).empty()) << what << ": closed without reading a body";
            }
            close(fd);
        }

    // 64 connections from one address without a session, each announcing just under the 10 MiB
    // cap and sending as much as it can: each gets its 401 from the head, nothing is held.
    const long rss_before = rss_kib(run.server.pid);
    std::vector<int> statuses;
    const auto health = health_beside(run, [&] {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 64; ++i) {
            const int fd = connect_raw(run.server.port, "127.0.0.2");
            const std::string h = head("/api/v1/transcribe", form, "", 10 << 20);
            send(fd, h.data(), h.size(), MSG_NOSIGNAL);
            statuses.push_back(status_of(read_reply(fd, 2000, true)));
            for (int sent = 0; sent < 160 && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++sent) {
            }
            close(fd);
        }
    });
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 64);
    expect_available(health, "anonymous uploads");

    const long growth = rss_kib(run.server.pid) - rss_before;
    EXPECT_LT(growth, 50 * 1024) << "KiB of resident memory kept after the uploads";
}

TEST(Attacks, BodiesCountAgainstTheirAddressesBudgetAndTheServicesWhileTheyArrive) {
    // With a session, bodies count against a budget (4 MiB here) while they arrive: while one 3 MiB
    // upload is held, a second is refused; the refused one gives its share back at once (a third,
    // smaller upload fits beside the first while the refused client is still sending), and once the
    // first is answered, the budget is back.
    struct Case {
        const char* what;
        const char* setting;
        const char* sources[3];  // the held upload, the refused one, the small one that fits beside
    } cases[] = {
        {"one address's budget", "--client-body-memory-mb", {"127.0.0.3", "127.0.0.3", "127.0.0.3"}},
        {"the service's budget, three addresses",
         "--body-memory-mb",
         {"127.0.0.3", "127.0.0.4", "127.0.0.5"}},
    };
    for (const auto& c : cases) {
        Running run({"--client-rate", "100000", c.setting, "4"});
        auto cli = busy_client(run);
        const std::string token = new_guest(cli);
        const long rss_before = rss_kib(run.server.pid);
        const std::string refused_line = std::string("event=body_budget_full remote=") + c.sources[1];
        const std::string audio(3 << 20, 'a');
        const std::string request = upload_request("/api/v1/transcribe", token, audio);
        const std::size_t held_back = 16;  // the end of each body, sent once both are under way
        std::vector<int> fds;
        for (int i = 0; i < 2; ++i) {
            fds.push_back(connect_raw(run.server.port, c.sources[i]));
            send(fds.back(), request.data(), request.size() - held_back, MSG_NOSIGNAL);
            ASSERT_TRUE(wait_until_read_by_peer(fds.back())) << c.what << ": upload " << i << " taken in";
        }
        EXPECT_EQ(count_of(run.log(), "event=body_budget_full"), 1u) << c.what;
        EXPECT_EQ(count_of(run.log(), refused_line), 1u) << c.what;
        EXPECT_EQ(status_of(raw_exchange_from(
                      run.server.port, c.sources[2],
                      upload_request("/api/v1/transcribe", token, std::string(512 << 10, 'a')))),
                  400)
            << c.what << ": a refused body still counted";
        std::vector<int> answers;
        for (int fd : fds) {
            send(fd, request.data() + request.size() - held_back, held_back, MSG_NOSIGNAL);
            answers.push_back(status_of(read_reply(fd, 5000)));
            close(fd);
        }
        EXPECT_EQ(answers[0], 400) << c.what << ": the held upload is answered (invalid audio)";
        // The refused one may have been reset (its client was still sending) before its 503 was read.
        EXPECT_TRUE(answers[1] == 503 || answers[1] == 0) << c.what << ": " << answers[1] << ": busy";
        EXPECT_EQ(count_of(run.log(), "event=body_budget_full"), 1u) << c.what;
        EXPECT_EQ(status_of(raw_exchange_from(run.server.port, c.sources[1], request)), 400)
            << c.what << ": budget given back";

        const long growth = rss_kib(run.server.pid) - rss_before;
        EXPECT_LT(growth, 50 * 1024) << c.what << ": KiB of resident memory kept after the uploads";
    }
}

// Open descriptors of process `pid` (its connections among them).
std::size_t open_files(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

TEST(Attacks, UploadsWithAGuestSessionHoldNoMoreThanTheBudgetAndTheMemoryComesBack) {
    // Anyone can have a guest session: 64 uploads from one address, each announcing 10 MiB and
    // sending 3 MiB, are read only as far as the address's body budget (32 MiB) lets them, and once
    // their clients have gone the memory is the system's again (with glibc's moving threshold for
    // large blocks, 40-60 MB stayed in the HTTP threads' heaps).
    Running run({"--client-rate", "100000"});
    auto cli = busy_client(run);
    const std::string token = new_guest(cli);
    const std::size_t files_before = open_files(run.server.pid);
    const long rss_before = rss_kib(run.server.pid);
    long rss_most = rss_before;
    const std::string head =
        "POST /api/v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: " + std::to_string(10 << 20) +
        "\r\n\r\n";
    const auto health = health_beside(run, [&] {
        const std::string chunk(64 * 1024, 'x');
        const timeval send_wait{2, 0};  // a refused upload is no longer read
        std::vector<int> fds;
        for (int i = 0; i < 64; ++i) {
            const int fd = connect_raw(run.server.port, "127.0.0.2");
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
            send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            for (int sent = 0; sent < 48 && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++sent) {
            }
            fds.push_back(fd);
            rss_most = std::max(rss_most, rss_kib(run.server.pid));
        }
        for (int fd : fds) close(fd);
    });
    expect_available(health, "uploads with a guest session");
    EXPECT_GT(count_of(run.log(), "event=body_budget_full remote=127.0.0.2"), 0u) << "the budget was reached";
    EXPECT_LT(rss_most - rss_before, 64 * 1024) << "KiB held while the uploads arrived";
    // Once the service has let go of every connection of the attack:
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (open_files(run.server.pid) > files_before && Clock::now() < give_up) poll(nullptr, 0, 20);
    EXPECT_LE(open_files(run.server.pid), files_before) << "the uploads' connections closed";
    EXPECT_LT(rss_kib(run.server.pid) - rss_before, 16 * 1024) << "KiB kept after the uploads";
}

TEST(Attacks, OneAddressOrAccountCannotFillTheDecoderQueue) {
    const std::string attack_flac = encode_flac(voice(10), 16000, 1);
    const std::string victim_flac = encode_flac(voice(3), 16000, 1);
    struct Case {
        const char* what;
        const char* sources[2];
        bool one_account;
    } cases[] = {
        {"two guests from one address", {"127.0.0.2", "127.0.0.2"}, false},
        {"one guest from two addresses", {"127.0.0.2", "127.0.0.3"}, true},
    };
    for (const auto& c : cases) {
        Running run({"--client-rate", "100000", "--decoders", "1", "--queue-seconds", "60",
                     "--client-queue-seconds", "25", "--account-queue-seconds", "25"});
        auto cli = busy_client(run);
        const std::string tokens[2] = {new_guest(cli), c.one_account ? "" : new_guest(cli)};
        // The attacker keeps adding 10 s recordings until it is refused.
        std::vector<int> open_streams;
        int refused = 0;
        for (int i = 0; i < 12 && refused == 0; ++i) {
            const int fd = connect_raw(run.server.port, c.sources[i % 2]);
            const std::string request =
                upload_request("/api/v1/transcribe/stream", tokens[c.one_account ? 0 : i % 2], attack_flac);
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            const std::string reply = read_reply(fd, 5000, true);
            if (status_of(reply) == 503) ++refused;
            EXPECT_TRUE(status_of(reply) == 200 || status_of(reply) == 503) << c.what << ": " << reply;
            open_streams.push_back(fd);
        }
        EXPECT_EQ(refused, 1) << c.what << ": the attacker's share is full";
        // A new user's dictation is admitted and done meanwhile.
        cli.set_read_timeout(60);
        const auto t0 = Clock::now();
        auto victim = post_audio(cli, "/transcribe/stream", new_guest(cli), victim_flac, {});
        ASSERT_TRUE(victim) << c.what;
        EXPECT_EQ(victim->status, 200) << c.what << ": " << victim->body;
        const auto events = parse_events(victim->body);
        ASSERT_FALSE(events.empty()) << c.what;
        EXPECT_EQ(events.back()["type"], "done") << c.what;
        std::printf("%s: the victim's 3 s dictation took %.0f ms\n", c.what,
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        for (int fd : open_streams) close(fd);
    }
}

TEST(Attacks, OneAccountCannotTakeTheDecodersAllDay) {
    Running run({"--daily-audio-minutes", "1"});
    auto cli = client_for(run.server);
    cli.set_read_timeout(60);
    const std::string long_flac = encode_flac(tone(25, 16000, 1), 16000, 1);
    const std::string short_flac = encode_flac(tone(10, 16000, 1), 16000, 1);
    const std::string token = new_guest(cli);
    // 25 + 25 + 10 s: exactly the minute of the day.
    for (const std::string* flac : {&long_flac, &long_flac, &short_flac}) {
        auto done = post_audio(cli, "/transcribe", token, *flac, {});
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200) << done->body;
    }
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::int64_t to_midnight = 86400 - now % 86400;
    for (const char* path : {"/transcribe", "/transcribe/stream"}) {
        auto refused = post_audio(cli, path, token, short_flac, {});
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 429) << path << ": " << refused->body;
        const json body = json::parse(refused->body, nullptr, false);
        EXPECT_EQ(body.value("code", ""), "AUDIO_QUOTA_EXCEEDED") << path;
        EXPECT_NE(body.value("resetsAt", "").find("T00:00:00Z"), std::string::npos) << path << ": " << body;
        const long wait = std::atol(refused->get_header_value("Retry-After").c_str());
        EXPECT_GE(wait, 1) << path;
        EXPECT_LE(std::abs(wait - to_midnight), 5) << path << ": seconds until 00:00 UTC";
    }
    // Other accounts are served as before.
    auto other = post_audio(cli, "/transcribe", new_guest(cli), long_flac, {});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200) << other->body;
}

TEST(Attacks, BurstsOfSignInsWaitForHashingOffTheHttpThreads) {
    struct Case {
        const char* what;
        std::vector<std::string> settings;
        bool some_busy;  // beyond the hashing queue: 503 with Retry-After
    } cases[] = {
        {"60 failed sign-ins at once", {}, false},
        {"60 at once beyond a hashing queue of 4", {"--hash-queue", "4"}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> settings = c.settings;
        settings.insert(settings.end(), {"--client-rate", "100000"});
        Running run(settings);
        const std::string request = json_request(
            "/api/auth/sign-in/email", {{"email", "nobody@example.com"}, {"password", "wrong-pass"}});
        std::vector<std::string> replies;
        const auto health = health_beside(run, [&] {
            std::vector<int> fds;
            for (int i = 0; i < 60; ++i) {
                fds.push_back(connect_raw(run.server.port, "127.0.0.2"));
                send(fds.back(), request.data(), request.size(), MSG_NOSIGNAL);
            }
            for (int fd : fds) {
                replies.push_back(read_reply(fd, 60000));
                close(fd);
            }
        });
        expect_available(health, c.what);
        int refused = 0, busy = 0;
        for (const auto& reply : replies) {
            refused += status_of(reply) == 401;
            if (status_of(reply) == 503) {
                ++busy;
                EXPECT_NE(reply.find("Retry-After: 2"), std::string::npos) << reply;
            }
        }
        EXPECT_EQ(refused + busy, 60) << c.what;
        if (c.some_busy)
            EXPECT_GT(busy, 0) << c.what;
        else
            EXPECT_EQ(busy, 0) << c.what;
    }
}

TEST(Attacks, AnswersAreTheSameWhetherOrNotTheAddressHasAnAccount) {
    Running run;
    auto cli = busy_client(run);
    // Bob has an account; Carol and Dave have none.
    ASSERT_TRUE(make_account(run, cli, "bob@example.com", "secret1"));
    auto answer = [&](const std::string& path, const json& body) {
        auto res = post_json(cli, path, body);
        return res ? std::to_string(res->status) + " " + res->body : std::string("no answer");
    };
    struct Case {
        const char* what;
        std::function<std::string(const std::string& email)> probe;
    } cases[] = {
        {"sign in with the password of one's own sign-up",
         [&](const std::string& email) {
             answer("/api/auth/sign-up/email", {{"email", email}, {"password", "attacker1"}, {"name", "M"}});
             return answer("/api/auth/sign-in/email", {{"email", email}, {"password", "attacker1"}});
         }},
        {"a wrong sign-up code",
         [&](const std::string& email) {
             return answer("/api/auth/email-otp/verify-email", {{"email", email}, {"otp", "000000"}});
         }},
        {"a wrong reset code",
         [&](const std::string& email) {
             answer("/api/auth/forget-password/email-otp", {{"email", email}});
             return answer("/api/auth/email-otp/reset-password",
                           {{"email", email}, {"otp", "000000"}, {"password", "attacker1"}});
         }},
        {"a reset code where none was asked for",
         [&](const std::string& email) {
             return answer("/api/auth/email-otp/reset-password",
                           {{"email", email == "bob@example.com" ? "erin@example.com" : email},
                            {"otp", "000000"},
                            {"password", "attacker1"}});
         }},
    };
    for (const auto& c : cases) {
        const std::string with_account = c.probe("bob@example.com");
        EXPECT_EQ(c.probe("carol@example.com"), with_account) << c.what;
        EXPECT_EQ(c.probe("dave@example.com"), with_account) << c.what;
        EXPECT_EQ(with_account.substr(0, 3), c.what[0] == 's' ? "401" : "400")
            << c.what << ": " << with_account;
    }
}

TEST(Attacks, AStrangersWrongCodesDoNotLockTheOwnerOut) {
    Running run;
    auto cli = busy_client(run);
    ASSERT_TRUE(make_account(run, cli, "bob@example.com", "secret1"));
    struct Case {
        const char* what;
        const char* email;
        const char* purpose;
        const char* ask;
        const char* check;
        int strangers;     // addresses guessing, five wrong codes each (the fifth locks that address)
        int owner_status;  // the owner's right code afterwards
    } cases[] = {
        {"sign-up code, one stranger", "carol@example.com", "verify-email", "/api/auth/sign-up/email",
         "/api/auth/email-otp/verify-email", 1, 200},
        {"reset code, one stranger", "bob@example.com", "reset-password",
         "/api/auth/forget-password/email-otp", "/api/auth/email-otp/reset-password", 1, 200},
        {"reset code, strangers on four addresses (the cap for all addresses)", "bob@example.com",
         "reset-password", "/api/auth/forget-password/email-otp", "/api/auth/email-otp/reset-password", 4,
         403},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(post_json(cli, c.ask, {{"email", c.email}, {"password", "owner-pass"}, {"name", "Owner"}})
                      ->status,
                  200);
        const std::string code = latest_code(run.outbox(), c.email, c.purpose);
        const json wrong = {{"email", c.email}, {"otp", wrong_code(code)}, {"password", "attacker1"}};
        for (int s = 0; s < c.strangers; ++s) {
            const std::string source = "127.0.0." + std::to_string(10 + s);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(status_of(raw_exchange_from(run.server.port, source.c_str(),
                                                      json_request(c.check, wrong))),
                          400)
                    << c.what << " stranger " << s << " guess " << i;
            EXPECT_EQ(
                status_of(raw_exchange_from(run.server.port, source.c_str(), json_request(c.check, wrong))),
                403)
                << c.what << ": the stranger is locked out";
        }
        auto owner = post_json(cli, c.check, {{"email", c.email}, {"otp", code}, {"password", "owner-pass"}});
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->status, c.owner_status) << c.what << ": " << owner->body;
    }
}

TEST(Attacks, ErrorsTheHttpLibraryAnswersItselfAreInTheServicesShape) {
    Running run;
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"head larger than a connection's memory",
         "GET /api/health HTTP/1.1\r\n" + host + "X-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431},
        {"request target larger than a connection's memory",
         "GET /api/" + std::string(40000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"header line without a colon", "GET /api/health HTTP/1.1\r\n" + host + "no colon here\r\n\r\n", 400},
        {"request line without a version", "GET /api/health\r\n" + host + "\r\n", 400},
        {"chunk size that is not a number",
         "POST /api/auth/sign-in/anonymous HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
         400},
        {"HTTP version the service does not speak", "GET /api/health HTTP/2.0\r\n" + host + "\r\n", 505},
        {"two Host fields", "GET /api/health HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
        {"two Host fields of the same name", "GET /api/health HTTP/1.1\r\n" + host + host + "\r\n", 400},
    };
    for (const auto& c : cases) {
        const std::string reply = raw_exchange(run.server.port, c.request);
        EXPECT_EQ(status_of(reply), c.status) << c.what << ": " << reply.substr(0, 300);
        EXPECT_TRUE(service_error(reply)) << c.what << ": " << reply.substr(0, 300);
    }
    // The service goes on answering.
    auto cli = client_for(run.server);
    ASSERT_EQ(cli.Get("/api/health")->status, 200);
}

TEST(Attacks, AmbiguousFramingAndHiddenPathsAreRefused) {
    Running run;
    const std::string json_head = "Host: 127.0.0.1\r\nContent-Type: application/json\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"Content-Length with chunked",
         "POST /api/auth/sign-in/anonymous HTTP/1.1\r\n" + json_head +
             "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400},
        {"two different Content-Lengths",
         "POST /api/auth/sign-in/anonymous HTTP/1.1\r\n" + json_head +
             "Content-Length: 2\r\nContent-Length: 12\r\n\r\n{}{}{}{}{}{}",
         400},
        {"two Transfer-Encodings, chunked first",
         "POST /api/auth/sign-in/anonymous HTTP/1.1\r\n" + json_head +
             "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400},
        {"chunked not the last coding",
         "POST /api/auth/sign-in/anonymous HTTP/1.1\r\n" + json_head +
             "Transfer-Encoding: chunked, identity\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400},
        {"a coding besides chunked",
         "POST /api/auth/sign-in/anonymous HTTP/1.1\r\n" + json_head +
             "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         501},
        {"NUL in the path", "GET /api/health%00.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"NUL in an API path", "GET /api/v1/desktop/latest%00/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        const auto t0 = Clock::now();
        const std::string reply = raw_exchange(run.server.port, c.request);
        EXPECT_EQ(status_of(reply), c.status) << c.what << ": " << reply;
        EXPECT_EQ(count_of(reply, "HTTP/1.1 "), 1u) << c.what << ": one answer, then the connection ends";
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3)) << c.what << ": the connection was closed";
    }
    // A request over a limit is answered from its head: the body it announces is never waited for.
    Running limited({"--client-rate", "1"});
    ASSERT_EQ(
        status_of(raw_exchange(limited.server.port,
                               "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")),
        200);
    const auto t0 = Clock::now();
    const std::string reply =
        raw_exchange(limited.server.port, "POST /api/auth/sign-in/anonymous HTTP/1.1\r\n" + json_head +
                                              "Content-Length: 60000\r\n\r\n{");
    EXPECT_EQ(status_of(reply), 429) << reply;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
}

TEST(Attacks, NamesAndStoredFeedbackAreBounded) {
    Running run({"--client-rate", "100000"});
    auto cli = busy_client(run);
    struct Case {
        const char* what;
        std::string name;
        int status;
    } cases[] = {
        {"right-to-left override U+202E",
         "Mallory\xE2\x80\xAE"
         "cod.exe",
         400},
        {"next line U+0085",
         "Mallory\xC2\x85"
         "Admin",
         400},
        {"first strong isolate U+2068", "\xE2\x81\xA8Mallory", 400},
        {"line separator U+2028", "Mal\xE2\x80\xA8lory", 400},
        {"letters with accents", "Zo\xC3\xAB Bront\xC3\xAB", 200},
    };
    for (const auto& c : cases) {
        auto res = post_json(cli, "/api/auth/sign-up/email",
                             {{"email", "names@example.com"}, {"password", "secret1"}, {"name", c.name}});
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    }
    // A guest can store a bounded amount of feedback: 256 KiB of messages, about 52 of the longest.
    const std::string token = new_guest(cli);
    const json feedback = {{"category", "bug"}, {"message", std::string(5000, 'f')}, {"source", "test"}};
    int stored = 0, status = 0;
    std::string body;
    for (int i = 0; i < 80 && status != 429; ++i) {
        auto res = post_json(cli, "/api/v1/feedback", feedback, token);
        ASSERT_TRUE(res);
        status = res->status;
        body = res->body;
        stored += status == 201;
    }
    EXPECT_EQ(stored, 52);
    EXPECT_EQ(status, 429) << body;
    EXPECT_NE(body.find("FEEDBACK_LIMIT"), std::string::npos) << body;
}

}  // namespace
}  // namespace velmora_server::test
