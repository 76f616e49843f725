// The live transcription route against the real server process: a recording sent while it is
// made, as the chunked body of one request.
#include <gtest/gtest.h>

#include <iostream>

#include "live_support.h"

namespace velmora_server::test {
namespace {

class LiveEndpoint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = make_temp_dir();
        // Long enough for a loaded machine to recognise a piece while a body is open.
        server_ = start_server(dir_, {"--live-deadline", "20"});
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(stop_server(server_), 0);
        remove_tree(dir_);
    }
    // The service's latest lines beside a failure: the suite shares one process.
    void TearDown() override {
        if (!HasFailure()) return;
        const std::string log = log_of(server_);
        std::cerr << "service log, last lines:\n"
                  << log.substr(log.size() > 8000 ? log.size() - 8000 : 0) << '\n';
    }
    static inline std::string dir_;
    static inline ServerProcess server_;
};

TEST_F(LiveEndpoint, PiecesAreRecognisedBeforeTheEndAndTheAnswerIsTheUploadStream) {
    auto cli = client_for(server_);
    const std::string token = guest(cli);
    const FlacParts parts = flac_parts(phrases(4));  // about 11 s
    const std::size_t pieces_before = await_log(server_, "event=live_piece user=", 0);
    LiveUpload live(server_.port, token);
    // The first half, then a wait until the service has recognised a piece of it.
    const std::size_t half = parts.frames.size() / 2;
    std::string first = parts.header, rest;
    for (std::size_t i = 0; i < parts.frames.size(); ++i) (i < half ? first : rest) += parts.frames[i];
    ASSERT_TRUE(live.body(first, 3000));
    EXPECT_GT(await_log(server_, "event=live_piece user=", pieces_before + 1), pieces_before)
        << "a piece recognised while the body arrives";
    ASSERT_TRUE(live.body(rest, 3000));
    ASSERT_TRUE(live.end());
    const std::string reply = live.reply();
    ASSERT_EQ(status_of(reply), 200) << reply;
    const auto events = parse_events(dechunk(reply));
    ASSERT_GE(events.size(), 2u) << reply;
    EXPECT_EQ(events[events.size() - 2]["type"], "stt_done");
    EXPECT_EQ(events.back()["type"], "done");
    std::string typed;
    for (std::size_t i = 0; i + 2 < events.size(); ++i) typed += events[i]["token"].get<std::string>();
    EXPECT_EQ(typed, events.back()["polishedText"]);

    // The log's end line: early pieces were ready when the end came.
    const std::string log = log_of(server_);
    const auto end = log.rfind("event=live_end user=");
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(std::atoi(log.c_str() + log.find("ready=", end) + 6), 0) << log.substr(end, 200);

    // Stored once, as the upload path would: the same text as an upload of the same bytes.
    auto upload = post_audio(cli, "/transcribe/stream", token, parts.all(), {{"enhancementLevel", "NONE"}});
    ASSERT_TRUE(upload);
    const auto uploaded = parse_events(upload->body);
    EXPECT_EQ(uploaded.back()["polishedText"], events.back()["polishedText"]);
    EXPECT_EQ(uploaded[uploaded.size() - 2]["rawTranscript"], events[events.size() - 2]["rawTranscript"]);
    EXPECT_EQ(stored(cli, token), 2u);
}

TEST_F(LiveEndpoint, OneLiveDictationPerSessionTokenAndOthersCannotReachIt) {
    auto cli = client_for(server_);
    const std::string alice = guest(cli), bob = guest(cli);
    const FlacParts parts = flac_parts(phrases(1));
    // The suite shares one service: its log already holds the earlier tests' lines.
    const std::size_t opened = await_log(server_, "event=live_open user=", 0);
    LiveUpload first(server_.port, alice);
    ASSERT_TRUE(first.body(parts.header + parts.frames[0], 4096));
    ASSERT_EQ(await_log(server_, "event=live_open user=", opened + 1), opened + 1);

    {  // The same token again while the first is open: refused from the head.
        LiveUpload second(server_.port, alice);
        const std::string reply = second.reply(10000);
        EXPECT_EQ(status_of(reply), 409) << reply;
        EXPECT_NE(reply.find("already running"), std::string::npos) << reply;
    }
    // Another token has a dictation of its own; it neither ends nor reads the first.
    LiveUpload other(server_.port, bob);
    ASSERT_TRUE(other.body(parts.all(), 4096));
    ASSERT_TRUE(other.end());
    ASSERT_EQ(status_of(other.reply()), 200);
    EXPECT_EQ(stored(cli, bob), 1u);
    EXPECT_EQ(stored(cli, alice), 0u) << "nothing of the open dictation is stored or shown to others";

    std::string rest;
    for (std::size_t i = 1; i < parts.frames.size(); ++i) rest += parts.frames[i];
    ASSERT_TRUE(first.body(rest, 4096));
    ASSERT_TRUE(first.end());
    const std::string reply = first.reply();
    ASSERT_EQ(status_of(reply), 200) << reply;
    EXPECT_EQ(parse_events(dechunk(reply)).back()["type"], "done");
    EXPECT_EQ(stored(cli, alice), 1u);

    // A session that ends while the user speaks: the end gets the 401 an upload would, nothing is stored.
    {
        LiveUpload doomed(server_.port, bob);
        ASSERT_TRUE(doomed.body(parts.header + parts.frames[0], 4096));
        ASSERT_EQ(
            cli.Post("/api/auth/sign-out", {{"Authorization", "Bearer " + bob}}, "{}", "application/json")
                ->status,
            200);
        ASSERT_TRUE(doomed.body(rest, 4096));
        ASSERT_TRUE(doomed.end());
        const std::string reply = doomed.reply();
        EXPECT_EQ(status_of(reply), 401) << reply;
    }

    // Once ended, the token may start the next one.
    LiveUpload next(server_.port, alice);
    ASSERT_TRUE(next.body(parts.all(), 4096));
    ASSERT_TRUE(next.end());
    EXPECT_EQ(status_of(next.reply()), 200);
}

TEST_F(LiveEndpoint, AbandonedCancelledAndSilentDictationsStoreNothing) {
    auto cli = client_for(server_);
    const std::string token = guest(cli);
    const FlacParts speech = flac_parts(phrases(3));
    const std::size_t abandoned_before = await_log(server_, "event=live_abandoned", 0);
    const std::size_t pieces_before = await_log(server_, "event=live_piece user=", 0);
    {  // The app goes away mid-recording (crash, cancel): the connection closes before the end.
        LiveUpload live(server_.port, token);
        std::string most = speech.header;
        for (std::size_t i = 0; i + 3 < speech.frames.size(); ++i) most += speech.frames[i];
        ASSERT_TRUE(live.body(most, 2000));
        await_log(server_, "event=live_piece user=", pieces_before + 1);
    }
    EXPECT_EQ(await_log(server_, "event=live_abandoned", abandoned_before + 1), abandoned_before + 1);
    {  // The key is never released: the connection stays open and the deadline (20 s here) ends it.
        // The app keeps sending (the user keeps the key down) until the service closes the request.
        LiveUpload live(server_.port, token);
        const FlacParts quiet = flac_parts(silence(120));
        const auto opened = std::chrono::steady_clock::now();
        bool sending = live.chunk(quiet.header);
        for (std::size_t i = 0; sending && i < quiet.frames.size(); ++i) {
            sending = live.chunk(quiet.frames[i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - opened)
                .count();
        EXPECT_FALSE(sending) << "the service ended the request";
        EXPECT_GE(seconds, 19);
        EXPECT_LT(seconds, 40);
    }
    EXPECT_EQ(await_log(server_, "event=live_abandoned", abandoned_before + 2), abandoned_before + 2);
    {  // Silence to the end: the answer says nothing was heard, and nothing is stored.
        LiveUpload live(server_.port, token);
        ASSERT_TRUE(live.body(flac_parts(silence(2)).all(), 2000));
        ASSERT_TRUE(live.end());
        const std::string reply = live.reply();
        ASSERT_EQ(status_of(reply), 200) << reply;
        const auto events = parse_events(dechunk(reply));
        ASSERT_EQ(events.size(), 2u) << reply;
        EXPECT_EQ(events[0]["rawTranscript"], "");
        EXPECT_EQ(events[1]["type"], "done");
        EXPECT_EQ(events[1]["id"], "");
    }
    // Let any piece still queued come back before looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(stored(cli, token), 0u);
    // The abandoned dictations freed the token's slot.
    LiveUpload live(server_.port, token);
    ASSERT_TRUE(live.body(speech.all(), 4096));
    ASSERT_TRUE(live.end());
    EXPECT_EQ(status_of(live.reply()), 200);
    EXPECT_EQ(stored(cli, token), 1u);
}

TEST_F(LiveEndpoint, BadStreamsGetCleanErrorsAndStoreNothing) {
    auto cli = client_for(server_);
    const std::string token = guest(cli);
    const FlacParts p = flac_parts(phrases(2));
    ASSERT_GE(p.frames.size(), 4u);
    const std::string swapped = p.header + p.frames[0] + p.frames[2] + p.frames[1] + p.frames[3];
    const std::string repeated = p.header + p.frames[0] + p.frames[1] + p.frames[1] + p.frames[2];
    const std::string cut = p.header + p.frames[0] + p.frames[1].substr(0, p.frames[1].size() / 2);
    const FlacParts stereo_parts = [] {
        FlacParts q;
        q.header = encode_flac(tone(1, 44100, 2), 44100, 2);
        return q;
    }();
    struct Case {
        const char* what;
        std::string token, query, type, body;
        int status;
        const char* message;
    } cases[] = {
        {"no session", "", "", "audio/flac", p.all(), 401, "Not authenticated"},
        {"not FLAC", token, "", "audio/flac", "RIFF....WAVEfmt " + std::string(100, 'x'), 400,
         "must be a FLAC"},
        {"wrong type", token, "", "text/plain", p.all(), 415, "audio/flac"},
        {"bad level", token, "?enhancementLevel=MAX", "audio/flac", p.all(), 400, "NONE, LIGHT"},
        {"bad language", token, "?language=../x", "audio/flac", p.all(), 400, "language"},
        {"frames out of order", token, "", "audio/flac", swapped, 400, "out of order"},
        {"a frame twice", token, "", "audio/flac", repeated, 400, "out of order"},
        {"cut inside a frame", token, "", "audio/flac", cut, 400, "ends inside a frame"},
        {"44.1 kHz stereo", token, "", "audio/flac", stereo_parts.all(), 400, "16 kHz mono"},
        {"empty", token, "", "audio/flac", "", 400, "empty"},
    };
    for (const auto& c : cases) {
        LiveUpload live(server_.port, c.token, c.query, c.type);
        live.body(c.body, 1500);
        live.end();
        const std::string reply = live.reply(20000);
        EXPECT_EQ(status_of(reply), c.status) << c.what << ": " << reply;
        EXPECT_NE(reply.find(c.message), std::string::npos) << c.what << ": " << reply;
    }
    EXPECT_EQ(stored(cli, token), 0u);
    EXPECT_EQ(cli.Get("/api/health")->status, 200);
}

TEST(LiveLimits, SizeAndLengthCapsEndTheRequestEarly) {
    const std::string dir = make_temp_dir();
    ServerProcess server = start_server(dir, {"--max-upload-mb", "1", "--max-audio-seconds", "40"});
    auto cli = client_for(server);
    const std::string token = guest(cli);
    // 43 s of speech-like sound: over the length cap; loud noise of 38 s: over 1 MiB.
    std::vector<std::int16_t> noise(38 * 16000);
    std::uint32_t x = 1;
    for (auto& v : noise) v = static_cast<std::int16_t>((x = x * 1664525 + 1013904223) >> 16);
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* message;
    } cases[] = {
        {"too long", flac_parts(phrases(16)).all(), 400, "Recording too long"},
        {"too large", flac_parts(noise).all(), 413, "Recording too large"},
    };
    for (const auto& c : cases) {
        LiveUpload live(server.port, token);
        live.body(c.body, 16384);  // the service stops reading: later sends may fail
        live.end();
        const std::string reply = live.reply(20000);
        EXPECT_EQ(status_of(reply), c.status) << c.what << ": " << reply.substr(0, 300);
        EXPECT_NE(reply.find(c.message), std::string::npos) << c.what << ": " << reply.substr(0, 300);
    }
    EXPECT_EQ(stored(cli, token), 0u);
    EXPECT_EQ(stop_server(server), 0);
    remove_tree(dir);
}

TEST(LiveLimits, LiveDictationsCountAgainstTheDailyAudio) {
    const std::string dir = make_temp_dir();
    ServerProcess server = start_server(dir, {"--daily-audio-minutes", "1"});
    auto cli = client_for(server);
    cli.set_read_timeout(60);
    const std::string token = guest(cli);
    // The day's minute used up by an upload; a live dictation after it is refused and not stored.
    auto upload = post_audio(cli, "/transcribe", token, encode_flac(tone(60, 16000, 1), 16000, 1), {});
    ASSERT_TRUE(upload);
    ASSERT_EQ(upload->status, 200) << upload->body;
    LiveUpload live(server.port, token);
    live.body(flac_parts(phrases(2)).all(), 16384);
    live.end();
    const std::string reply = live.reply(20000);
    EXPECT_EQ(status_of(reply), 429) << reply.substr(0, 300);
    EXPECT_NE(reply.find("AUDIO_QUOTA_EXCEEDED"), std::string::npos) << reply.substr(0, 300);
    EXPECT_EQ(stored(cli, token), 1u);
    EXPECT_EQ(stop_server(server), 0);
    remove_tree(dir);
}

}  // namespace
}  // namespace velmora_server::test
