// Pure pieces of the service: polishing, token splitting, event framing, audio checks, code
// bookkeeping in the store, settings.
#include <gtest/gtest.h>

#include "crypto.h"
#include "db.h"
#include "flac_decode.h"
#include "http_server.h"
#include "mailer.h"
#include "polish.h"
#include "settings.h"
#include "sse.h"
#include "store.h"
#include "store_connector.h"
#include "support.h"

namespace velmora_server {
namespace {

TEST(Polish, RulesPerLevelAndStyle) {
    struct Case {
        const char* raw;
        Enhancement level;
        const char* style;
        const char* want;
    } cases[] = {
        {"um i think the the meeting is at nine", Enhancement::None, "AUTO",
         "um i think the the meeting is at nine"},
        {"um i think the the meeting is at nine", Enhancement::Light, "AUTO",
         "Um I think the the meeting is at nine."},
        {"um i think the the meeting is at nine", Enhancement::Standard, "AUTO",
         "I think the meeting is at nine."},
        {"what time is it", Enhancement::Light, "AUTO", "What time is it?"},
        {"uh i'm sure we don't need it", Enhancement::Heavy, "FORMAL", "I am sure we do not need it."},
        {"i am sure we do not need it", Enhancement::Heavy, "INFORMAL", "I'm sure we don't need it."},
        {"i am sure it is fine", Enhancement::Heavy, "CHEEKY", "I'm sure it's fine!"},
        {"i am sure it is fine", Enhancement::Heavy, "AUTO", "I am sure it is fine."},
        {"i am sure it is fine", Enhancement::Standard, "CHEEKY", "I am sure it is fine."},
        {"", Enhancement::Heavy, "FORMAL", ""},
        {"um uh", Enhancement::Standard, "AUTO", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(polish(c.raw, c.level, c.style), c.want)
            << c.raw << " / " << enhancement_name(c.level) << " / " << c.style;
}

TEST(Polish, TokensCarryTheirLeadingSpaceAndRebuildTheText) {
    EXPECT_EQ(split_tokens("Hello there world."), (std::vector<std::string>{"Hello", " there", " world."}));
    EXPECT_TRUE(split_tokens("").empty());
    for (const std::string text : {"One.", "a  b", " lead", "x y z"}) {
        std::string joined;
        for (const auto& t : split_tokens(text)) joined += t;
        EXPECT_EQ(joined, text);
    }
}

TEST(EventFraming, OneDataLinePerEventLfOnly) {
    EXPECT_EQ(sse_frame(token_event(" hi")), "data: {\"token\":\" hi\",\"type\":\"token\"}\n\n");
    // Text with line breaks stays on one line (escaped), so it cannot end the event early.
    const std::string frame = sse_frame(stt_done_event("a\n\nb\r\n", "en"));
    EXPECT_EQ(frame.find('\n'), frame.size() - 2);
    EXPECT_EQ(frame.find('\r'), std::string::npos);
    const auto done = done_event("id-1", "Hi.", 42);
    EXPECT_EQ(done["processingMs"], 42u);
    EXPECT_EQ(error_event("boom")["message"], "boom");
}

TEST(FlacDecode, AcceptsOnly16kMono16Bit) {
    using test::encode_flac;
    using test::tone;
    auto ok = decode_flac(encode_flac(tone(0.25, 16000, 1), 16000, 1), 16000);
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.samples.size(), 4000u);
    EXPECT_NE(decode_flac(encode_flac(tone(0.25, 48000, 1), 48000, 1), 16000).error.find("48000 Hz"),
              std::string::npos);
    EXPECT_NE(decode_flac(encode_flac(tone(0.25, 16000, 2), 16000, 2), 16000).error.find("2 channel"),
              std::string::npos);
    EXPECT_NE(decode_flac(encode_flac(tone(2.0, 16000, 1), 16000, 1), 16000).error.find("too long"),
              std::string::npos);
    EXPECT_NE(decode_flac("fLaC garbage", 16000).error, "");
}

TEST(OutboxNames, AddressIsReducedToSafeCharacters) {
    EXPECT_EQ(outbox_file_name("2026-12-15T12:34:56.789Z", "a.b+c@example.com", "verify-email"),
              "20261215T123456.789Z-a.b+c@example.com-verify-email.txt");
    EXPECT_EQ(outbox_file_name("2026-12-15T12:34:56.789Z", "../../x/y@z", "p"),
              "20261215T123456.789Z-.._.._x_y@z-p.txt");
}

TEST(CleanUp, AGuestWithoutSessionsGoesOnlyOnceItIsNoLongerNew) {
    // A new guest exists a moment before its first session: a clean-up in that moment must not
    // take it (the sign-in then failed on the session's key).
    const std::string dir = test::make_temp_dir();
    Database db;
    ASSERT_EQ(open_database(db, dir + "/guests.db"), "");
    const User guest = create_anonymous_user(db);
    const std::int64_t now = unix_now();
    EXPECT_EQ(remove_expired(db, now), 0);
    EXPECT_TRUE(find_user_by_id(db, guest.id));
    EXPECT_EQ(remove_expired(db, now + 11 * 60), 1) << "unreachable once it is no longer new";
    EXPECT_FALSE(find_user_by_id(db, guest.id));
}

TEST(Codes, ExpireAfterTheirTimeAndLockTheAddressAfterFiveFailuresEvenAcrossNewCodes) {
    ASSERT_TRUE(init_crypto());
    const std::string dir = test::make_temp_dir();
    Database db;
    ASSERT_EQ(open_database(db, dir + "/codes.db"), "");
    const std::int64_t now = 1'000'000;
    const std::string email = "x@example.com";
    auto check = [&](const char* code, std::int64_t at) {
        return check_code(db, email, "reset-password", code_digest(email, "reset-password", code),
                          "192.0.2.1", at);
    };
    put_code(db, email, "reset-password", code_digest(email, "reset-password", "123456"), now + 600);
    EXPECT_EQ(
        check_code(db, email, "verify-email", code_digest(email, "verify-email", "123456"), "192.0.2.1", now)
            .outcome,
        CodeCheck::Missing)
        << "a code serves one purpose";
    EXPECT_EQ(check("123456", now + 600).outcome, CodeCheck::Expired);
    EXPECT_EQ(check("123456", now).outcome, CodeCheck::Missing) << "an expired code is removed";

    // Failures: Missing above counted one. Three more wrong guesses, then a new code: the count
    // goes on, and the fifth failure locks the address for a minute.
    put_code(db, email, "reset-password", code_digest(email, "reset-password", "123456"), now + 600);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(check("654321", now).outcome, CodeCheck::Wrong);
    put_code(db, email, "reset-password", code_digest(email, "reset-password", "111111"), now + 600);
    EXPECT_EQ(check("654321", now).outcome, CodeCheck::Wrong);
    CodeResult locked = check("111111", now + 1);
    EXPECT_EQ(locked.outcome, CodeCheck::TooManyAttempts) << "a new code does not lift the lock";
    EXPECT_EQ(locked.retry_after, 59);
    EXPECT_EQ(check("111111", now + 60).outcome, CodeCheck::Ok) << "the lock ends after a minute";
    EXPECT_EQ(check("111111", now + 60).outcome, CodeCheck::Missing) << "a used code is gone";

    // Each further lock lasts twice as long.
    struct Round {
        std::int64_t lock_seconds;
    } rounds[] = {{60}, {120}, {240}};
    std::int64_t t = now + 100;
    // The accepted code forgot the failures; "a used code is gone" counted one.
    EXPECT_EQ(check("000000", t).outcome, CodeCheck::Missing);
    EXPECT_EQ(check("000000", t).outcome, CodeCheck::Missing);
    EXPECT_EQ(check("000000", t).outcome, CodeCheck::Missing);
    for (const auto& round : rounds) {
        EXPECT_NE(check("000000", t).outcome, CodeCheck::TooManyAttempts);  // the fifth failure locks
        EXPECT_EQ(check("000000", t + round.lock_seconds - 1).outcome, CodeCheck::TooManyAttempts)
            << round.lock_seconds;
        t += round.lock_seconds;
        for (int i = 0; i < kMaxCodeAttempts - 1; ++i)
            EXPECT_EQ(check("000000", t).outcome, CodeCheck::Missing);
    }
    test::remove_tree(dir);
}

TEST(Secrets, TokensAndCodesHaveTheirShape) {
    ASSERT_TRUE(init_crypto());
    const std::string a = new_session_token(), b = new_session_token();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    const std::string code = new_code();
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
    const std::string hash = hash_password("secret1");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(verify_password(hash, "secret1"));
    EXPECT_FALSE(verify_password(hash, "secret2"));
}

const char* fake_env(const char* name) {
    const std::string n = name;
    if (n == "VELMORA_SERVER_PORT") return "9000";
    if (n == "XDG_DATA_HOME") return "/data";
    return nullptr;
}

TEST(SettingsParse, EnvironmentThenOptions) {
    auto s = std::get<Settings>(parse_settings({}, fake_env));
    EXPECT_EQ(s.port, 9000);
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.db_path, "/data/velmora-server/velmora.db");
    EXPECT_EQ(s.outbox_dir, "/data/velmora-server/outbox");
    s = std::get<Settings>(
        parse_settings({"--port=8001", "--max-upload-mb", "2", "--outbox", "/o"}, fake_env));
    EXPECT_EQ(s.port, 8001);
    EXPECT_EQ(s.max_upload_bytes, 2u * 1024 * 1024);
    EXPECT_EQ(s.outbox_dir, "/o");
    s = std::get<Settings>(parse_settings({"--data-dir", "/srv/v"}, fake_env));
    EXPECT_EQ(s.db_path, "/srv/v/velmora.db");
    EXPECT_EQ(s.outbox_dir, "/srv/v/outbox");
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_settings({"--help"}, fake_env)));
    s = std::get<Settings>(parse_settings({"--database", "postgres://v@db/velmora", "--trusted-proxy",
                                           "10.0.0.5,::1", "--daily-audio-minutes", "0"},
                                          fake_env));
    EXPECT_EQ(s.db_path, "postgres://v@db/velmora");
    EXPECT_EQ(s.trusted_proxies, (std::vector<std::string>{"10.0.0.5", "::1"}));
    EXPECT_EQ(s.daily_audio_minutes, 0);
    for (auto bad : {std::vector<std::string>{"--port", "70000"},
                     {"--port"},
                     {"--bogus", "1"},
                     {"--threads", "x"},
                     {"--trusted-proxy", "proxy.example"},
                     {"--daily-audio-minutes", "-1"}})
        EXPECT_TRUE(std::holds_alternative<SettingsError>(parse_settings(bad, fake_env))) << bad[0];
}

TEST(StoreLocation, APasswordInTheUrlIsNeverShown) {
    struct Case {
        const char* location;
        const char* shown;
        bool postgres;
    } cases[] = {
        {"/srv/velmora.db", "/srv/velmora.db", false},
        {"postgres://v:s3cret@db:5432/velmora", "postgres://v@db:5432/velmora", true},
        {"postgresql://v:s3cret@db/velmora?sslmode=require", "postgresql://v@db/velmora?sslmode=require",
         true},
        {"postgres://v@db/velmora", "postgres://v@db/velmora", true},
        {"postgres:///velmora?host=/run/postgresql", "postgres:///velmora?host=/run/postgresql", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_location(c.location), c.shown) << c.location;
        EXPECT_EQ(is_postgres_url(c.location), c.postgres) << c.location;
    }
}

TEST(StoreLocation, ADatabaseThatDoesNotAnswerIsWaitedForAndRefusesWorkMeanwhile) {
    Database malformed;
    const std::string bad = configure_postgres(malformed, "postgres://v:s3cret@db/velmora?nonsense=1", 2);
    EXPECT_NE(bad.find("Malformed"), std::string::npos) << bad;
    EXPECT_EQ(bad.find("s3cret"), std::string::npos) << bad;

    // Nothing listens on port 1: the attempt fails as "unreachable" (tried again later), and until
    // an attempt succeeds, every unit of work is refused with DbUnavailable (answered 503).
    Database db;
    ASSERT_EQ(configure_postgres(db, "postgres://v:s3cret@127.0.0.1:1/velmora", 2), "");
    const StoreAttempt attempt = connect_postgres(db);
    EXPECT_EQ(attempt.outcome, StoreAttempt::Unreachable) << attempt.error;
    EXPECT_EQ(attempt.error.find("s3cret"), std::string::npos) << attempt.error;
    EXPECT_FALSE(db.ready);
    EXPECT_THROW(user_for_session(db, "token"), DbUnavailable);
}

TEST(StoreRetry, PausesGrowToACapAndADayDownLeavesAFewLogLines) {
    std::int64_t waited = 0, logged = 0;
    int attempt = 1;
    for (; waited < 86400; ++attempt) {
        const auto pause = retry_pause(attempt);
        EXPECT_GE(pause, retry_pause(attempt - 1 > 0 ? attempt - 1 : 1));
        EXPECT_LE(pause, kMaxRetryPause);
        // Every failure is logged while the pauses still grow.
        if (attempt == 1 || retry_pause(attempt - 1) < kMaxRetryPause)
            EXPECT_TRUE(log_failed_attempt(attempt));
        logged += log_failed_attempt(attempt);
        waited += pause.count();
    }
    EXPECT_EQ(retry_pause(1), std::chrono::seconds(1));
    EXPECT_EQ(retry_pause(attempt), kMaxRetryPause);
    EXPECT_LE(logged, 200) << "attempts in a day: " << attempt;
}

TEST(ClientAddress, ForwardedForIsBelievedFromTrustedProxiesOnly) {
    const std::vector<std::string> proxies = {"10.0.0.5", "10.0.0.6"};
    struct Case {
        const char* what;
        const char* peer;
        std::vector<const char*> forwarded;  // X-Forwarded-For fields, in order
        const char* want;
    } cases[] = {
        {"no proxy: the header is ignored", "203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},
        {"trusted proxy", "10.0.0.5", {"198.51.100.1"}, "198.51.100.1"},
        {"trusted proxy without the header", "10.0.0.5", {}, "10.0.0.5"},
        {"a client's own entry left of the real one", "10.0.0.5", {"1.2.3.4, 198.51.100.1"}, "198.51.100.1"},
        {"two trusted proxies in a row", "10.0.0.5", {"198.51.100.1, 10.0.0.6"}, "198.51.100.1"},
        {"the header given twice", "10.0.0.5", {"1.2.3.4", "198.51.100.1"}, "198.51.100.1"},
        {"IPv6 client", "10.0.0.5", {"2001:db8::1"}, "2001:db8::1"},
        {"not an address", "10.0.0.5", {"evil\nname"}, "10.0.0.5"},
    };
    for (const auto& c : cases) {
        Fields headers;
        for (const char* value : c.forwarded) headers.emplace_back("X-Forwarded-For", value);
        EXPECT_EQ(client_address(c.peer, headers, proxies), c.want) << c.what;
    }
}

}  // namespace
}  // namespace velmora_server
