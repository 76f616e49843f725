// Recorded speech end to end: flite (voice kal16) sentences -> 16 kHz mono FLAC ->
// POST /api/v1/transcribe/stream -> the events in order, and the word error rate of the set.
#include <gtest/gtest.h>


#include "speech_set.h"
#include "support.h"

namespace velmora_server::test {
namespace {

TEST(Speech, FliteSentencesStreamInOrderWithLowWordErrorRate) {
  const std::string dir = make_temp_dir();
  ServerProcess server = start_server(dir);
  auto cli = client_for(server);
  const std::string token =
      cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")->get_header_value("set-auth-token");

  std::size_t errors = 0, reference_words = 0;
  std::vector<std::string> ids;
  int index = 0;
  for (const std::string& sentence : speech_sentences()) {
    const std::string flac = speak(dir, "s" + std::to_string(++index), sentence);
    ASSERT_FALSE(flac.empty()) << "flite/sox failed for: " << sentence;
    auto res = post_audio(cli, "/transcribe/stream", token, flac, {{"enhancementLevel", "STANDARD"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const auto events = parse_events(res->body);
    ASSERT_GE(events.size(), 3u) << res->body;

    // stt_done, then the tokens, then done; the tokens rebuild the polished text exactly.
    EXPECT_EQ(events.front()["type"], "stt_done");
    EXPECT_EQ(events.back()["type"], "done");
    std::string typed;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["type"], "token");
      const std::string piece = events[i]["token"];
      EXPECT_EQ(piece.front() == ' ', i > 1) << "each token after the first leads with its space";
      typed += piece;
    }
    EXPECT_EQ(typed, events.back()["polishedText"]);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(typed.front())));
    EXPECT_TRUE(typed.back() == '.' || typed.back() == '?') << typed;

    const std::string raw = events.front()["rawTranscript"];
    const std::size_t e = edit_distance(words_of(sentence), words_of(raw));
    errors += e;
    reference_words += words_of(sentence).size();
    std::printf("  [%zu errors] %s\n          -> %s\n", e, sentence.c_str(), raw.c_str());
    ids.push_back(events.back()["id"]);
  }
  const double wer = static_cast<double>(errors) / static_cast<double>(reference_words);
  std::printf("word error rate: %.1f %% (%zu of %zu words)\n", 100 * wer, errors, reference_words);
  EXPECT_LE(wer, 0.15);

  // Every transcription was stored, newest first.
  auto list = cli.Get("/api/v1/transcriptions?limit=100", {{"Authorization", "Bearer " + token}});
  const json data = json::parse(list->body)["data"];
  ASSERT_EQ(data.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(data[i]["id"], ids[ids.size() - 1 - i]);

  EXPECT_EQ(stop_server(server), 0);
  remove_tree(dir);
}

}  // namespace
}  // namespace velmora_server::test
