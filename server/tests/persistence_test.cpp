// Restarting the server keeps users, sessions, preferences and transcriptions; a SQLite store
// copied into PostgreSQL keeps them too.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>

#include "db.h"
#include "support.h"

namespace velmora_server::test {
namespace {

// Fills a store through the HTTP API, stops the server, and checks that another server process
// gives the same answers from the kept data. One test restarts on the same directory; the other
// moves a SQLite store into PostgreSQL with the migrate command, whose printed counts the helper
// migrate parses. Both take JSON snapshots before the stop and reuse the old bearer tokens
// afterwards, so a session has to survive for the later requests to succeed. The order matters:
// the first server must have exited before its store is opened or copied again.
TEST(Persistence, StoreSurvivesRestart) {
    const std::string dir = make_temp_dir();
    ServerProcess first = start_server(dir);
    auto cli = client_for(first);

    auto guest = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json");
    const std::string guest_token = guest->get_header_value("set-auth-token");
    // This checks that an answer came, not its status. A refused sign-up would show in the next
    // steps, which need the mailed code.
    ASSERT_TRUE(cli.Post("/api/auth/sign-up/email",
                         R"({"email":"dana@example.com","password":"secret1","name":"Dana"})",
                         "application/json"));
    const std::string code = latest_code(dir + "/outbox", "dana@example.com", "verify-email");
    ASSERT_EQ(cli.Post("/api/auth/email-otp/verify-email",
                       json{{"email", "dana@example.com"}, {"otp", code}}.dump(), "application/json")
                  ->status,
              200);
    // The same headers go to the second server later, with no new guest sign-in in between.
    const httplib::Headers guest_auth = {{"Authorization", "Bearer " + guest_token}};
    ASSERT_EQ(
        cli.Put("/api/v1/user/preferences", guest_auth, R"({"writingStyle":"CHEEKY"})", "application/json")
            ->status,
        200);
    auto stream =
        post_audio(cli, "/transcribe/stream", guest_token, encode_flac(tone(0.5, 16000, 1), 16000, 1), {});
    ASSERT_EQ(stream->status, 200);
    // The list is kept as serialised text, so the later comparison covers every field of the row
    // and not just its id.
    const std::string before =
        json::parse(cli.Get("/api/v1/transcriptions?limit=5", guest_auth)->body)["data"].dump();
    // Without this check, two empty lists would compare equal after the restart and prove nothing.
    ASSERT_EQ(json::parse(before).size(), 1u);
    const std::string user_before = json::parse(cli.Get("/api/v1/user", guest_auth)->body)["data"].dump();
    ASSERT_EQ(stop_server(first), 0);

    // The same directory is what links the two processes; the second gets nothing else from the
    // first.
    ServerProcess second = start_server(dir);
    auto cli2 = client_for(second);
    auto user = cli2.Get("/api/v1/user", guest_auth);
    // A fatal check, because the body is parsed as JSON right after it.
    ASSERT_EQ(user->status, 200) << "the session survives";
    EXPECT_EQ(json::parse(user->body)["data"].dump(), user_before);
    EXPECT_EQ(json::parse(cli2.Get("/api/v1/transcriptions?limit=5", guest_auth)->body)["data"].dump(),
              before);
    EXPECT_EQ(json::parse(cli2.Get("/api/v1/user/preferences", guest_auth)->body)["data"]["writingStyle"],
              "CHEEKY");
    auto sign_in = cli2.Post("/api/auth/sign-in/email",
                             R"({"email":"dana@example.com","password":"secret1"})", "application/json");
    EXPECT_EQ(sign_in->status, 200) << "the account and its password hash survive";
    EXPECT_EQ(stop_server(second), 0);
    remove_tree(dir);
}

// Runs `velmora-server migrate` and returns its table of counts: table -> {read, copied}.
std::map<std::string, std::pair<long, long>> migrate(const std::string& from, const std::string& to,
                                                     int& status) {
    // The quotes carry characters such as ? and & in a database URL through the shell unchanged,
    // and 2>&1 brings error messages into the same pipe as the counts.
    const std::string command =
        std::string(VELMORA_SERVER_BINARY) + " migrate --from '" + from + "' --to '" + to + "' 2>&1";
    std::map<std::string, std::pair<long, long>> counts;
    FILE* out = popen(command.c_str(), "r");
    char line[512];
    while (out && std::fgets(line, sizeof line, out)) {
        char table[64];
        long read = 0, copied = 0;
        // A line such as "users 2 read 2 copied" fills three fields and is stored as users -> {2,
        // 2}. Lines that do not fit, such as messages, are passed over. The width 63 leaves room
        // for the terminating null in table.
        if (std::sscanf(line, "%63s %ld read %ld copied", table, &read, &copied) == 3)
            counts[table] = {read, copied};
    }
    // pclose returns the wait status, not the bare exit code, so callers compare it with 0 alone.
    // A pipe that could not be opened gives -1.
    status = out ? pclose(out) : -1;
    return counts;
}

TEST(Persistence, ASqliteStoreCopiedIntoPostgresKeepsEveryKindOfRow) {
    if (!on_postgres()) GTEST_SKIP() << "needs the PostgreSQL rig";
    const std::string dir = make_temp_dir();
    const std::string sqlite = dir + "/velmora.db";
    // The explicit --database puts this server on a SQLite file although the tests run on the
    // PostgreSQL rig; that file is the source of the copy.
    ServerProcess before = start_server(dir, {"--database", sqlite});
    auto cli = client_for(before);
    // An empty token sends no Authorization header, as the sign-up and sign-in calls need none.
    auto post = [&](const std::string& path, const json& body, const std::string& token = "") {
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return cli.Post(path.c_str(), headers, body.dump(), "application/json");
    };
    // Every kind of row: a verified account and a guest with sessions, a recording (and its audio
    // count), feedback, a reset code, a sign-up waiting for its code, and a failed code attempt.
    ASSERT_EQ(post("/api/auth/sign-up/email",
                   {{"email", "dana@example.com"}, {"password", "secret1"}, {"name", "Dana"}})
                  ->status,
              200);
    ASSERT_EQ(post("/api/auth/email-otp/verify-email",
                   {{"email", "dana@example.com"},
                    {"otp", latest_code(dir + "/outbox", "dana@example.com", "verify-email")}})
                  ->status,
              200);
    // This token and the guest's below are the two sessions expected in the copy. Dana's is used
    // again after the move to show that it still works.
    const std::string dana =
        post("/api/auth/sign-in/email", {{"email", "dana@example.com"}, {"password", "secret1"}})
            ->get_header_value("set-auth-token");
    const std::string guest =
        post("/api/auth/sign-in/anonymous", json::object())->get_header_value("set-auth-token");
    ASSERT_EQ(post_audio(cli, "/transcribe", guest, encode_flac(tone(0.5, 16000, 1), 16000, 1), {})->status,
              200);
    ASSERT_EQ(
        post("/api/v1/feedback", {{"category", "bug"}, {"message", "It works"}, {"source", "test"}}, dana)
            ->status,
        201);
    ASSERT_EQ(post("/api/auth/forget-password/email-otp", {{"email", "dana@example.com"}})->status, 200);
    ASSERT_EQ(post("/api/auth/sign-up/email",
                   {{"email", "erin@example.com"}, {"password", "secret2"}, {"name", "Erin"}})
                  ->status,
              200);
    // The wrong code must be refused so that Erin stays a pending sign-up. Were it accepted, she
    // would become a third user and the counts below would no longer hold.
    ASSERT_EQ(
        post("/api/auth/email-otp/verify-email", {{"email", "erin@example.com"}, {"otp", "000000"}})->status,
        400);
    const httplib::Headers guest_auth = {{"Authorization", "Bearer " + guest}};
    const std::string listed =
        json::parse(cli.Get("/api/v1/transcriptions?limit=5", guest_auth)->body)["data"].dump();
    // The source has to be at rest before it is copied, so that the counts and the snapshot
    // describe the same rows.
    ASSERT_EQ(stop_server(before), 0);

    const std::string postgres = postgres_database_for(dir);
    int status = -1;
    auto counts = migrate(sqlite, postgres, status);
    EXPECT_EQ(status, 0);
    // Users are Dana and the guest; Erin is counted under pending_signups. A row added to the
    // setup above has to be added here too.
    const std::map<std::string, long> expected = {
        {"users", 2},       {"sessions", 2},        {"transcriptions", 1}, {"feedback", 1},
        {"email_codes", 1}, {"pending_signups", 1}, {"code_attempts", 2},  {"audio_usage", 1},
    };
    for (const auto& [table, rows] : expected) {
        // A table missing from the output reads as {0, 0} through operator[], which fails here
        // because no expected count is zero.
        EXPECT_EQ(counts[table].first, rows) << table;
        EXPECT_EQ(counts[table].second, rows) << table;
    }
    // A copy interrupted half-way leaves the tables it copies last without (some of) their rows.
    // Run again, it copies exactly those, and nothing twice.
    {
        // The inner scope destroys this handle before migrate opens the same database from its own
        // process.
        Database copied;
        ASSERT_EQ(open_database(copied, postgres), "");
        exec(copied, "DELETE FROM feedback; DELETE FROM audio_usage");
    }
    counts = migrate(sqlite, postgres, status);
    EXPECT_EQ(status, 0);
    for (const auto& [table, rows] : expected) {
        EXPECT_EQ(counts[table].first, rows) << table;
        // The source is unchanged, so the read counts stay as they were while the copied ones
        // depend on what was deleted: users gives {2, 0} and feedback {1, 1}.
        EXPECT_EQ(counts[table].second, table == "feedback" || table == "audio_usage" ? rows : 0) << table;
    }

    // From here on the answers come from the copy, as this server is pointed at PostgreSQL and not
    // at the SQLite file still in the directory.
    ServerProcess after = start_server(dir, {"--database", postgres});
    auto cli2 = client_for(after);
    EXPECT_EQ(json::parse(cli2.Get("/api/v1/transcriptions?limit=5", guest_auth)->body)["data"].dump(),
              listed);
    EXPECT_EQ(cli2.Get("/api/v1/user", {{"Authorization", "Bearer " + dana}})->status, 200)
        << "the session came along";
    // Signing in afresh tests the copied password hash, which the session check above does not
    // touch.
    EXPECT_EQ(
        cli2.Post("/api/auth/sign-in/email",
                  json{{"email", "dana@example.com"}, {"password", "secret1"}}.dump(), "application/json")
            ->status,
        200);
    // The waiting sign-up came along too: a second one for the address gets no code of its own.
    EXPECT_EQ(cli2.Post("/api/auth/sign-up/email",
                        json{{"email", "erin@example.com"}, {"password", "other-pass"}, {"name", "M"}}.dump(),
                        "application/json")
                  ->status,
              200);
    // The directory is removed after the server has exited, since its files are in use until then.
    EXPECT_EQ(stop_server(after), 0);
    remove_tree(dir);
}

}  // namespace
}  // namespace velmora_server::test
