// Recorded speech end to end: flite (voice kal16) sentences -> 16 kHz mono FLAC ->
// POST /api/v1/transcribe/stream -> the events in order, and the word error rate of the set.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support.h"

namespace velmora_server::test {
namespace {

const char* const kSentences[] = {
    "please send the report to the finance team before friday",
    "the weather today is sunny with a light breeze",
    "i would like to schedule a meeting for next tuesday",
    "can you remind me to call my mother tonight",
    "the train leaves the station at seven in the morning",
    "we need to buy milk bread and eggs from the store",
    "my favorite color is blue and my brother likes green",
    "the children played in the park after school",
    "thank you for your help with the project",
    "she opened the window to let in some fresh air",
    "the doctor said i should drink more water every day",
    "our team finished the new design last week",
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string speak(const std::string& dir, int index, const std::string& text) {
  const std::string base = dir + "/s" + std::to_string(index);
  std::ofstream(base + ".txt") << text << "\n";
  const std::string cmd = std::string(VELMORA_FLITE) + " -voice kal16 -f '" + base + ".txt' -o '" + base + ".wav' && " +
                          VELMORA_SOX + " '" + base + ".wav' -r 16000 -c 1 -b 16 '" + base + ".flac'";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(base + ".flac", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Speech, FliteSentencesStreamInOrderWithLowWordErrorRate) {
  const std::string dir = make_temp_dir();
  ServerProcess server = start_server(dir);
  auto cli = client_for(server);
  const std::string token =
      cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")->get_header_value("set-auth-token");

  std::size_t errors = 0, reference_words = 0;
  std::vector<std::string> ids;
  int index = 0;
  for (const char* sentence : kSentences) {
    const std::string flac = speak(dir, ++index, sentence);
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
    const std::size_t e = edit_distance(words(sentence), words(raw));
    errors += e;
    reference_words += words(sentence).size();
    std::printf("  [%zu errors] %s\n          -> %s\n", e, sentence, raw.c_str());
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
