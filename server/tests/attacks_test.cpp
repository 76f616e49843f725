// The service under attack, one table per kind of attack, each against the real process on
// loopback with a fresh store: guessing codes, taking over a sign-up, slow and idle clients,
// header floods, request floods, requests from other sites, and forged log lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>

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

std::string wrong_code(const std::string& code) {
    return std::to_string(100000 + (std::stoi(code) + 1) % 900000);
}

TEST(Attacks, GuessingCodesLocksTheAddressEvenAcrossNewCodes) {
    Running run;
    auto cli = client_for(run.server);
    // Bob has an account, for the reset case.
    ASSERT_EQ(post_json(cli, "/api/auth/sign-up/email",
                        {{"email", "bob@example.com"}, {"password", "secret1"}, {"name", "Bob"}})
                  ->status,
              200);
    ASSERT_EQ(post_json(cli, "/api/auth/email-otp/verify-email",
                        {{"email", "bob@example.com"},
                         {"otp", latest_code(run.outbox(), "bob@example.com", "verify-email")}})
                  ->status,
              200);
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
        // Three wrong guesses on a first code, then a new code and two more: five failures in all.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(post_json(cli, c.ask, ask)->status, 200) << c.what;
            ++mailed;
            const std::string code = latest_code(run.outbox(), c.email, c.purpose);
            for (int i = 0; i < 3 - round; ++i)
                EXPECT_EQ(guess(wrong_code(code))->status, 400) << c.what << " round " << round;
        }
        // The newest, right code is refused now too, with the time to wait; so is a code asked for later.
        for (int i = 0; i < 2; ++i) {
            if (i == 1) {
                ASSERT_EQ(post_json(cli, c.ask, ask)->status, 200) << c.what;
                ++mailed;
            }
            auto locked = guess(latest_code(run.outbox(), c.email, c.purpose));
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
        403)
        << "still only a sign-up waiting for its code";
}

TEST(Attacks, ASecondSignUpCannotTakeOverAWaitingOne) {
    Running run;
    auto cli = client_for(run.server);
    const std::string flac = encode_flac(tone(0.5, 16000, 1), 16000, 1);
    struct Case {
        const char* what;
        const char* email;
        bool owner_enters_newest_code;  // the code mailed for the attacker's sign-up, not the owner's
    } cases[] = {
        {"owner enters the code of their own sign-up", "dana@example.com", false},
        {"owner enters the newest code in the mailbox", "erin@example.com", true},
    };
    for (const auto& c : cases) {
        // The owner records as a guest, then signs up; the guest's data goes with the account.
        const std::string guest = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")
                                      ->get_header_value("set-auth-token");
        ASSERT_EQ(post_audio(cli, "/transcribe/stream", guest, flac, {})->status, 200) << c.what;
        ASSERT_EQ(post_json(cli, "/api/auth/sign-up/email",
                            {{"email", c.email}, {"password", "owner-pass"}, {"name", "Owner"}}, guest)
                      ->status,
                  200);
        const std::string owner_code = latest_code(run.outbox(), c.email, "verify-email");
        // Someone else signs up with the same address before the owner has entered the code.
        auto second = post_json(cli, "/api/auth/sign-up/email",
                                {{"email", c.email}, {"password", "attacker1"}, {"name", "Mallory"}});
        ASSERT_EQ(second->status, 200) << c.what;
        EXPECT_EQ(post_json(cli, "/api/auth/sign-in/email", {{"email", c.email}, {"password", "attacker1"}})
                      ->status,
                  403)
            << c.what << ": nothing is applied before a code is accepted";
        const std::string newest = latest_code(run.outbox(), c.email, "verify-email");
        ASSERT_NE(newest, owner_code);
        ASSERT_EQ(post_json(cli, "/api/auth/email-otp/verify-email",
                            {{"email", c.email}, {"otp", c.owner_enters_newest_code ? newest : owner_code}})
                      ->status,
                  200)
            << c.what;
        // Whoever's sign-up was applied, the attacker's password never reads the guest's recordings.
        auto attacker =
            post_json(cli, "/api/auth/sign-in/email", {{"email", c.email}, {"password", "attacker1"}});
        if (attacker->status == 200) {
            const std::string token = attacker->get_header_value("set-auth-token");
            auto list = cli.Get("/api/v1/transcriptions?limit=5", {{"Authorization", "Bearer " + token}});
            EXPECT_EQ(json::parse(list->body)["data"].size(), 0u) << c.what;
        }
        EXPECT_EQ(attacker->status, c.owner_enters_newest_code ? 200 : 401) << c.what;
        auto owner =
            post_json(cli, "/api/auth/sign-in/email", {{"email", c.email}, {"password", "owner-pass"}});
        EXPECT_EQ(owner->status, c.owner_enters_newest_code ? 401 : 200) << c.what;
        auto mine = cli.Get("/api/v1/transcriptions?limit=5", {{"Authorization", "Bearer " + guest}});
        EXPECT_EQ(json::parse(mine->body)["data"].size(), 1u) << c.what << ": the guest keeps its recordings";
    }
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
             if (token.empty())
                 token = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")
                             ->get_header_value("set-auth-token");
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

}  // namespace
}  // namespace velmora_server::test
