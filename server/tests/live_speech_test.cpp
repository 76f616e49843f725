// Recorded speech over the live route: flite (voice kal16) sentences sent while "spoken", and the
// text against the upload path's for the same bytes.
#include <gtest/gtest.h>

#include "live_support.h"
#include "speech_set.h"

namespace velmora_server::test {
namespace {

// Checks that FLAC speech sent in chunks to the live route gives the same raw and polished text as
// the same bytes posted whole to /transcribe/stream. Both answers go through outcome_of, so the
// test compares two pairs of strings. One server and one guest session serve the single sentences
// first and the joined recording last, and the server's log then shows how much was recognised
// before the end.
struct Outcome {
    std::string raw, polished;
};

// The raw text is read from the event just before the final done. A list that is too short or ends
// in another type, such as error, gives a marker in both fields.
Outcome outcome_of(const std::vector<json>& events) {
    if (events.size() < 2 || events.back()["type"] != "done") return {"(no done)", "(no done)"};
    return {events[events.size() - 2]["rawTranscript"], events.back()["polishedText"]};
}

Outcome live_outcome(const ServerProcess& server, const std::string& token, const std::string& flac,
                     std::size_t chunks, int pause_ms) {
    LiveUpload live(server.port, token, "?enhancementLevel=STANDARD");
    // Adding one rounds the chunk size up: 1000 bytes in 8 chunks makes 126 each, seven full and a
    // last one of 118. It also keeps the size above zero, without which body would not advance.
    EXPECT_TRUE(live.body(flac, flac.size() / chunks + 1, pause_ms));
    EXPECT_TRUE(live.end());
    const std::string reply = live.reply();
    EXPECT_EQ(status_of(reply), 200) << reply;
    return outcome_of(parse_events(dechunk(reply)));
}

Outcome upload_outcome(httplib::Client& cli, const std::string& token, const std::string& flac) {
    // httplib removes any chunked coding itself, so this body needs no dechunk.
    auto res = post_audio(cli, "/transcribe/stream", token, flac, {{"enhancementLevel", "STANDARD"}});
    EXPECT_TRUE(res && res->status == 200);
    return res ? outcome_of(parse_events(res->body)) : Outcome{};
}

TEST(LiveSpeech, TheTextIsTheUploadPathsForEverySentenceAndTheWholeSet) {
    const std::string dir = make_temp_dir();
    ServerProcess server = start_server(dir);
    auto cli = client_for(server);
    const std::string token = guest(cli);

    int index = 0;
    std::string all;
    for (const std::string& sentence : speech_sentences()) {
        all += sentence + ". ";
        const std::string flac = speak(dir, "s" + std::to_string(++index), sentence);
        ASSERT_FALSE(flac.empty());
        const Outcome live = live_outcome(server, token, flac, 8, 0);
        const Outcome upload = upload_outcome(cli, token, flac);
        EXPECT_EQ(live.raw, upload.raw) << sentence;
        EXPECT_EQ(live.polished, upload.polished) << sentence;
    }

    // The whole set as one recording (about 36 s), sent at about 3.5 times the speed of speech:
    // pieces are recognised while it arrives, and the text is still the upload's.
    const std::string flac = speak(dir, "all", all);
    ASSERT_FALSE(flac.empty());
    // A hundred chunks 100 ms apart spread the sending over about 10 s.
    const Outcome live = live_outcome(server, token, flac, 100, 100);
    const Outcome upload = upload_outcome(cli, token, flac);
    EXPECT_EQ(live.raw, upload.raw);
    EXPECT_EQ(live.polished, upload.polished);
    std::printf("live: %s\n", live.polished.c_str());
    const std::string log = log_of(server);
    // The sentences ended live uploads on this server too, so the search runs backwards to the
    // latest one.
    const auto end = log.rfind("event=live_end user=");
    ASSERT_NE(end, std::string::npos);
    std::printf("%s\n", log.substr(end, log.find('\n', end) - end).c_str());
    // The added 7, 6 and 5 are the lengths of the keys, which puts atoi on the first digit.
    const int pieces = std::atoi(log.c_str() + log.find("pieces=", end) + 7);
    const int early = std::atoi(log.c_str() + log.find("early=", end) + 6);
    const int tail = std::atoi(log.c_str() + log.find("tail=", end) + 5);
    EXPECT_GT(pieces, 3);
    EXPECT_GE(early, pieces / 2) << "most pieces went to the decoders while the audio arrived";
    EXPECT_LE(tail, 2) << "at the end only the last words were left";

    EXPECT_EQ(stop_server(server), 0);
    remove_tree(dir);
}

}  // namespace
}  // namespace velmora_server::test
