// The transcription endpoints' checks, the stored record, the decoder queue's bound and a store
// that fails during a stream, against the real server process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
        {"unknown session",
         "/transcribe",
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         good,
         {},
         401,
         "sign in again"},
        {"not FLAC", "/transcribe/stream", token, "RIFF....WAVEfmt ", {}, 400, "must be a FLAC file"},
        {"44.1 kHz stereo",
         "/transcribe/stream",
         token,
         encode_flac(tone(0.5, 44100, 2), 44100, 2),
         {},
         400,
         "got 44100 Hz, 2 channel(s), 16-bit"},
        {"8 kHz mono",
         "/transcribe",
         token,
         encode_flac(tone(0.5, 8000, 1), 8000, 1),
         {},
         400,
         "16 kHz mono"},
        {"damaged FLAC",
         "/transcribe/stream",
         token,
         good.substr(0, good.size() / 2) + std::string(200, '\x55'),
         {},
         400,
         "could not be decoded"},
        {"empty audio", "/transcribe/stream", token, "", {}, 400, "Recording is empty"},
        {"unknown level",
         "/transcribe/stream",
         token,
         good,
         {{"enhancementLevel", "MAX"}},
         400,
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

namespace velmora_server::test {
namespace {

std::string guest(httplib::Client& cli) {
    return cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")
        ->get_header_value("set-auth-token");
}

std::vector<std::int16_t> spoken(std::initializer_list<double> voice_then_pause) {
    std::vector<std::int16_t> out(1600, 0);
    bool speaking = true;
    for (double seconds : voice_then_pause) {
        auto part = speaking ? voice(seconds)
                             : std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), 0);
        out.insert(out.end(), part.begin(), part.end());
        speaking = !speaking;
    }
    out.resize(out.size() + 1600, 0);
    return out;
}

// The server of one test, stopped and its folder removed however the test ends.
struct OwnServer {
    std::string dir = make_temp_dir();
    ServerProcess process;
    explicit OwnServer(const std::vector<std::string>& extra = {}) : process(start_server(dir, extra)) {}
    ~OwnServer() {
        if (process.pid > 0) {
            EXPECT_EQ(stop_server(process), 0);
        }
        remove_tree(dir);
    }
};

// A streamed upload on its own thread that the client can drop half way.
struct StreamingUpload {
    std::promise<int> accepted;  // the status, once the answer's head has arrived
    httplib::Client cli;
    std::string body;
    std::thread thread;

    StreamingUpload(const ServerProcess& server, const std::string& token, const std::string& flac)
        : cli(client_for(server)) {
        cli.set_read_timeout(120, 0);
        thread = std::thread([this, token, flac] {
            httplib::Request req;
            req.method = "POST";
            req.path = "/api/v1/transcribe/stream";
            req.set_header("Authorization", "Bearer " + token);
            req.set_header("Content-Type", "multipart/form-data; boundary=b0undary");
            req.body = multipart_body("b0undary", flac, {});
            bool told = false;
            req.response_handler = [&](const httplib::Response& res) {
                accepted.set_value(res.status);
                told = true;
                return true;
            };
            req.content_receiver = [this](const char* data, size_t size, uint64_t, uint64_t) {
                body.append(data, size);
                return true;
            };
            cli.send(req);
            if (!told) accepted.set_value(0);
        });
    }
    // Shuts the socket at once, while the answer is still streaming.
    void hang_up() {
        cli.stop();
        thread.join();
    }
    ~StreamingUpload() {
        if (thread.joinable()) hang_up();
    }
};

TEST(TranscribeQueue, AFullQueueAnswers503WhileOtherEndpointsKeepAnswering) {
    // One decoder; 65 s may wait. A 60 s recording is six 10 s pieces: one goes to the decoder at
    // once and 50 s wait, so 20 s more do not fit.
    OwnServer own({"--decoders", "1", "--queue-seconds", "65", "--max-piece-seconds", "10"});
    const ServerProcess& server = own.process;
    auto cli = client_for(server);
    const std::string token = guest(cli);
    auto long_upload = std::make_unique<StreamingUpload>(server, token, encode_flac(voice(60), 16000, 1));
    ASSERT_EQ(long_upload->accepted.get_future().get(), 200);

    const std::string twenty_seconds = encode_flac(spoken({20}), 16000, 1);
    auto busy = post_audio(cli, "/transcribe/stream", token, twenty_seconds, {});
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503) << busy->body;
    EXPECT_EQ(json::parse(busy->body)["message"],
              "The speech service is busy with other recordings; please try again in a moment");
    EXPECT_EQ(busy->get_header_value("Retry-After"), "5");

    // Meanwhile the decoder is busy, and the rest of the service answers as usual.
    for (const char* path : {"/api/health", "/api/v1/transcriptions?limit=5"}) {
        const auto start = std::chrono::steady_clock::now();
        auto res = cli.Get(path, {{"Authorization", "Bearer " + token}});
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << path;
    }
    EXPECT_EQ(cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")->status, 200);

    // The long recording's client hangs up: its remaining pieces leave the queue at once (not at the
    // stream's next heartbeat, 10 s away), so the same request fits again.
    long_upload->hang_up();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 503;
    std::string body;
    while (status == 503 && std::chrono::steady_clock::now() < deadline) {
        if (!body.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));  // polls, gently
        auto again = post_audio(cli, "/transcribe/stream", token, twenty_seconds, {});
        ASSERT_TRUE(again);
        status = again->status;
        body = again->body;
    }
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(parse_events(body).back()["type"], "done") << body;

    // Only the finished recording was stored: work for a client that has gone is not.
    auto list = cli.Get("/api/v1/transcriptions?limit=10", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(json::parse(list->body)["data"].size(), 1u) << list->body;
}

TEST(TranscribeQueue, ALockedDatabaseEndsTheStreamWithAnErrorAndTheServiceCarriesOn) {
    if (on_postgres()) GTEST_SKIP() << "locks a SQLite file";
    OwnServer own;
    const ServerProcess& server = own.process;
    auto cli = client_for(server);
    const std::string token = guest(cli);
    const std::string flac = encode_flac(spoken({1.0, 0.5, 1.0}), 16000, 1);

    // Another program holds the write lock longer than the server waits for it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((own.dir + "/velmora.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto res = post_audio(cli, "/transcribe/stream", token, flac, {});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const auto events = parse_events(res->body);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "error") << res->body;
    EXPECT_EQ(events.back()["message"], "The transcription could not be saved; please try again");
    EXPECT_EQ(kill(server.pid, 0), 0) << "the server is still running";
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    auto next = post_audio(cli, "/transcribe/stream", token, flac, {});
    ASSERT_TRUE(next);
    ASSERT_EQ(next->status, 200);
    EXPECT_EQ(parse_events(next->body).back()["type"], "done") << next->body;
    EXPECT_EQ(cli.Get("/api/health")->status, 200);
}

}  // namespace
}  // namespace velmora_server::test
