// Recorded speech end to end: flite (voice kal16) sentences -> 16 kHz mono FLAC ->
// POST /api/v1/transcribe/stream -> the events in order, and the word error rate of the set.
#include <gtest/gtest.h>

#include <fstream>

#include "speech_set.h"
#include "support.h"

namespace velmora_server::test {
namespace {

// The tokens, then stt_done, then done; the tokens rebuild the polished text exactly. Returns the
// raw transcript ("" after a failed check).
std::string check_stream(const std::vector<json>& events) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return nothing and this function
    // returns a string. The plain return below then keeps events.size() - 2 from wrapping round on
    // a short list.
    EXPECT_GE(events.size(), 3u);
    if (events.size() < 3) return "";
    const json& stt_done = events[events.size() - 2];
    EXPECT_EQ(stt_done["type"], "stt_done");
    EXPECT_EQ(events.back()["type"], "done");
    std::string typed;
    // Adding 2 to i instead of subtracting it from the unsigned size leaves out the last two
    // events: of 5 events, 0 to 2 must be tokens.
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
        EXPECT_EQ(events[i]["type"], "token");
        const std::string piece = events[i]["token"];
        // Checks both ways: the first token must not start with a space and later ones must, so
        // joining them needs no separator.
        EXPECT_EQ(piece.front() == ' ', i > 0) << "each token after the first leads with its space";
        typed += piece;
    }
    EXPECT_EQ(typed, events.back()["polishedText"]);
    // The cast matters because std::isupper is undefined for negative char values, as UTF-8 bytes
    // can be.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(typed.front())));
    EXPECT_TRUE(typed.back() == '.' || typed.back() == '?') << typed;
    return stt_done["rawTranscript"];
}

// Sends each sentence as its own request under one anonymous account, so the list read at the end
// can be matched against the ids gathered here.
TEST(Speech, FliteSentencesStreamInOrderWithLowWordErrorRate) {
    const std::string dir = make_temp_dir();
    ServerProcess server = start_server(dir);
    auto cli = client_for(server);
    const std::string token =
        cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")->get_header_value("set-auth-token");

    // Summed over the whole set, so longer sentences weigh more: 1 error in 8 words and 0 in 12
    // give 1/20, not the mean of the two rates.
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
        const std::string raw = check_stream(events);
        // Scores the raw transcript, since words must match exactly: the polished "friday." would
        // count as an error against "friday".
        const std::size_t e = edit_distance(words_of(sentence), words_of(raw));
        errors += e;
        reference_words += words_of(sentence).size();
        std::printf("  [%zu errors] %s\n          -> %s\n", e, sentence.c_str(), raw.c_str());
        ids.push_back(events.back()["id"]);
    }
    const double wer = static_cast<double>(errors) / static_cast<double>(reference_words);
    std::printf("word error rate: %.1f %% (%zu of %zu words)\n", 100 * wer, errors, reference_words);
    // The set has 113 words, so 16 errors pass (14.2 %) and 17 fail (15.04 %).
    EXPECT_LE(wer, 0.15);

    // Every transcription was stored, newest first.
    auto list = cli.Get("/api/v1/transcriptions?limit=100", {{"Authorization", "Bearer " + token}});
    const json data = json::parse(list->body)["data"];
    ASSERT_EQ(data.size(), ids.size());
    // ids is in request order, so it is read backwards: with 12 sentences, data[0] must be ids[11]
    // and data[11] must be ids[0].
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(data[i]["id"], ids[ids.size() - 1 - i]);

    EXPECT_EQ(stop_server(server), 0);
    remove_tree(dir);
}

TEST(Speech, ALongRecordingIsRecognisedPieceByPieceInOrder) {
    const std::string dir = make_temp_dir();
    ServerProcess server = start_server(dir);
    auto cli = client_for(server);
    const std::string token =
        cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")->get_header_value("set-auth-token");
    // Every sentence of the set in one recording (about 36 s, the speaker's pauses between them).
    std::string all, reference;
    // The full stops go only into the spoken text; in the reference they would stick to the words
    // and count as errors.
    for (const auto& sentence : speech_sentences()) {
        all += sentence + ". ";
        reference += sentence + " ";
    }
    const std::string flac = speak(dir, "all", all);
    ASSERT_FALSE(flac.empty());
    // With NONE the raw and final text can be compared directly; check_stream isn't used because
    // it demands a capital and an end mark.
    auto res = post_audio(cli, "/transcribe/stream", token, flac, {{"enhancementLevel", "NONE"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const auto events = parse_events(res->body);
    ASSERT_GE(events.size(), 3u);
    std::string typed;
    for (std::size_t i = 0; i + 2 < events.size(); ++i) typed += events[i]["token"].get<std::string>();
    EXPECT_EQ(typed, events.back()["polishedText"]);
    const std::string raw = events[events.size() - 2]["rawTranscript"];
    EXPECT_EQ(raw, typed) << "unpolished, the tokens are the raw words in order";
    const double wer = static_cast<double>(edit_distance(words_of(reference), words_of(raw))) /
                       static_cast<double>(words_of(reference).size());
    std::printf("one recording: word error rate %.1f %%\n  -> %s\n", 100 * wer, raw.c_str());
    // Of the same 113 words, at most 5 may be wrong.
    EXPECT_LE(wer, 0.05);

    // The server's log tells how many pieces it was cut into: more than one.
    std::ifstream log(dir + "/server.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    const auto at = text.find("event=transcribed");
    ASSERT_NE(at, std::string::npos);
    // The search starts at the event found above, so an earlier "pieces=" is passed over; 7 skips
    // that key, and atoi stops at the first non-digit.
    const auto pieces = std::atoi(text.c_str() + text.find("pieces=", at) + 7);
    EXPECT_GT(pieces, 1) << text.substr(at, 200);

    // Stopped before the directory goes, as the server was started on it and its log lies there.
    EXPECT_EQ(stop_server(server), 0);
    remove_tree(dir);
}

}  // namespace
}  // namespace velmora_server::test
