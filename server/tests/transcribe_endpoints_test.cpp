// The transcription endpoints' checks and the stored record, against the real server process.
#include <gtest/gtest.h>

#include "support.h"

namespace velmora_server::test {
namespace {

class TranscribeEndpoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = make_temp_dir();
    server_ = start_server(dir_);
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(stop_server(server_), 0);
    remove_tree(dir_);
  }
  static inline std::string dir_;
  static inline ServerProcess server_;
};

TEST_F(TranscribeEndpoints, TranscriptionRequestsAreChecked) {
  auto cli = client_for(server_);
  auto guest = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json");
  const std::string token = guest->get_header_value("set-auth-token");
  const std::string good = encode_flac(tone(0.5, 16000, 1), 16000, 1);
  struct Case {
    const char* what;
    const char* path;
    std::string token;
    std::string audio;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    const char* message;
  } cases[] = {
      {"no session", "/transcribe/stream", "", good, {}, 401, "Not authenticated"},
      {"unknown session", "/transcribe", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", good, {}, 401, "sign in again"},
      {"not FLAC", "/transcribe/stream", token, "RIFF....WAVEfmt ", {}, 400, "must be a FLAC file"},
      {"44.1 kHz stereo", "/transcribe/stream", token, encode_flac(tone(0.5, 44100, 2), 44100, 2), {}, 400,
       "got 44100 Hz, 2 channel(s), 16-bit"},
      {"8 kHz mono", "/transcribe", token, encode_flac(tone(0.5, 8000, 1), 8000, 1), {}, 400, "16 kHz mono"},
      {"damaged FLAC", "/transcribe/stream", token, good.substr(0, good.size() / 2) + std::string(200, '\x55'), {}, 400,
       "could not be decoded"},
      {"empty audio", "/transcribe/stream", token, "", {}, 400, "Recording is empty"},
      {"unknown level", "/transcribe/stream", token, good, {{"enhancementLevel", "MAX"}}, 400,
       "NONE, LIGHT, STANDARD or HEAVY"},
      {"bad language", "/transcribe/stream", token, good, {{"language", "../../etc"}}, 400, "language"},
  };
  for (const auto& c : cases) {
    auto res = post_audio(cli, c.path, c.token, c.audio, c.fields);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    EXPECT_NE(res->body.find(c.message), std::string::npos) << c.what << ": " << res->body;
  }
  // A form without the audio part.
  httplib::MultipartFormDataItems items = {{"language", "en", "", ""}};
  auto res = cli.Post("/api/v1/transcribe/stream", {{"Authorization", "Bearer " + token}}, items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("multipart form field"), std::string::npos) << res->body;
}

TEST_F(TranscribeEndpoints, StreamFramingAndStoredRecord) {
  auto cli = client_for(server_);
  auto guest = cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json");
  const std::string token = guest->get_header_value("set-auth-token");
  auto res = post_audio(cli, "/transcribe/stream", token, encode_flac(tone(1.0, 16000, 1), 16000, 1),
                        {{"language", "de"}, {"enhancementLevel", "LIGHT"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
  const auto events = parse_events(res->body);
  ASSERT_GE(events.size(), 2u) << res->body;
  EXPECT_EQ(events.front()["type"], "stt_done");
  EXPECT_EQ(events.front()["language"], "en");
  const json done = events.back();
  ASSERT_EQ(done["type"], "done") << res->body;
  EXPECT_TRUE(done["processingMs"].is_number_unsigned());

  auto list = cli.Get("/api/v1/transcriptions?limit=5", {{"Authorization", "Bearer " + token}});
  const json records = json::parse(list->body)["data"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], done["id"]);
  EXPECT_EQ(records[0]["polishedText"], done["polishedText"]);
  EXPECT_EQ(records[0]["processingMs"], done["processingMs"]);
  EXPECT_EQ(records[0]["status"], "COMPLETED");
  EXPECT_EQ(records[0]["language"], "en") << "recognised with the English model";
  EXPECT_EQ(records[0]["requestedLanguage"], "de");
  EXPECT_EQ(records[0]["audioMs"], 1000);
}

}  // namespace
}  // namespace velmora_server::test
