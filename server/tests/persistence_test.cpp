// Restarting the server keeps users, sessions, preferences and transcriptions.
#include <gtest/gtest.h>

#include "support.h"

namespace velmora_server::test {
namespace {

TEST(Persistence, StoreSurvivesRestart) {
    const std::string dir = make_temp_dir();
    ServerProcess first = start_server(dir);
    auto cli = client_for(first);

    auto guest = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json");
    const std::string guest_token = guest->get_header_value("set-auth-token");
    ASSERT_TRUE(cli.Post("/api/auth/sign-up/email",
                         R"({"email":"dana@example.com","password":"secret1","name":"Dana"})",
                         "application/json"));
    const std::string code = latest_code(dir + "/outbox", "dana@example.com", "verify-email");
    ASSERT_EQ(cli.Post("/api/auth/email-otp/verify-email",
                       json{{"email", "dana@example.com"}, {"otp", code}}.dump(), "application/json")
                  ->status,
              200);
    const httplib::Headers guest_auth = {{"Authorization", "Bearer " + guest_token}};
    ASSERT_EQ(
        cli.Put("/api/v1/user/preferences", guest_auth, R"({"writingStyle":"CHEEKY"})", "application/json")
            ->status,
        200);
    auto stream =
        post_audio(cli, "/transcribe/stream", guest_token, encode_flac(tone(0.5, 16000, 1), 16000, 1), {});
    ASSERT_EQ(stream->status, 200);
    const std::string before =
        json::parse(cli.Get("/api/v1/transcriptions?limit=5", guest_auth)->body)["data"].dump();
    ASSERT_EQ(json::parse(before).size(), 1u);
    const std::string user_before = json::parse(cli.Get("/api/v1/user", guest_auth)->body)["data"].dump();
    ASSERT_EQ(stop_server(first), 0);

    ServerProcess second = start_server(dir);
    auto cli2 = client_for(second);
    auto user = cli2.Get("/api/v1/user", guest_auth);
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

}  // namespace
}  // namespace velmora_server::test
