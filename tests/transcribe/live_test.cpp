// The live upload of a recording while it is made, and its fallback to the whole upload, against
// a scripted HTTP server on loopback: whatever happens to the live request, the text arrives once.
#include "transcribe/live.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cmath>
#include <memory>
#include <thread>

#include "audio/flac.h"
#include "loopback_server.h"
#include "support/fake_app.h"
#include "transcribe/commands.h"
#include "transcribe/transcription.h"

namespace velmora_desktop::transcribe {
namespace {

using testing::Connection;
using testing::FakeApp;
using testing::LoopbackServer;
using testing::ReceivedRequest;

constexpr const char* kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

std::string answer(const std::string& text) {
    return std::string(kStreamHead) + "data: {\"type\":\"token\",\"token\":\"" + text +
           "\"}\n\ndata: {\"type\":\"stt_done\",\"rawTranscript\":\"x\",\"language\":\"en\"}\n\n"
           "data: {\"type\":\"done\",\"id\":\"t\",\"polishedText\":\"" +
           text + "\",\"processingMs\":1}\n\n";
}

// Reads a chunked body until its last chunk (or 10 s); false when the client went away first.
bool read_body_to_end(int fd, std::string have) {
    char buffer[4096];
    for (int i = 0; i < 100 && have.find("0\r\n\r\n") == std::string::npos; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        have.append(buffer, static_cast<std::size_t>(n));
    }
    return have.find("0\r\n\r\n") != std::string::npos;
}

enum class Live { Answers, Refuses, BreaksMidway, WaitsSilently };

struct Case {
    const char* name;
    Live live;
    bool other_bytes = false;
    const char* level = "STANDARD";  // asked for at transcribe_stream
    const char* want = "Upload text.";
    bool upload = true;
    // The level the page set before the key was pressed (at its start or when the user chose it),
    // on a program that has transcribed nothing yet.
    const char* told = "STANDARD";
};

class LiveFallback : public ::testing::TestWithParam<Case> {};

TEST_P(LiveFallback, TheTextArrivesOnce) {
    const Case c = GetParam();
    auto live_reached_end = std::make_shared<std::atomic<bool>>(false);
    LoopbackServer server([c, live_reached_end](Connection& conn, const ReceivedRequest& req) {
        if (req.path.rfind("/api/v1/transcribe/live", 0) != 0) return (void)conn.send(answer("Upload text."));
        // Only a live request at the level the page set can be used.
        if (req.path.find(std::string("enhancementLevel=") + c.told) == std::string::npos)
            return (void)conn.send(
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        switch (c.live) {
            case Live::Refuses:
                conn.send("HTTP/1.1 409 Conflict\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
                return;
            case Live::BreaksMidway:
                return conn.reset();  // the service went away (killed, restarted) during the recording
            case Live::WaitsSilently:
            case Live::Answers:
                if (!read_body_to_end(conn.fd, req.body)) return;
                live_reached_end->store(true);
                if (c.live == Live::Answers) conn.send(answer("Live text."));
                return;
        }
    });
    auto fake = std::make_shared<FakeApp>();
    ServiceState state(server.origin() + "/api/v1");
    state.auth_token.set(std::string("token-1"));
    ASSERT_TRUE(commands::set_enhancement_level(state, std::string(c.told)).ok);

    // The recorder's encoder feeds the live request as it makes the file.
    LiveFeed feed = start_live(state);
    ASSERT_TRUE(feed);
    audio::FlacStream flac(0, feed);
    std::vector<std::int32_t> pcm(16000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int32_t>(3000 * std::sin(i * 0.05));
    ASSERT_TRUE(flac.add(pcm));
    if (c.live == Live::BreaksMidway) ASSERT_TRUE(server.wait_for_requests(1));
    ASSERT_TRUE(flac.add(pcm));
    audio::FlacResult file = flac.finish();
    ASSERT_TRUE(file.ok());
    if (c.other_bytes) file.bytes[file.bytes.size() - 5] ^= 0x55;

    // Not typed: the command's typing layer has no display here; the text is in the done event.
    const Outcome started = commands::transcribe_stream(fake->handle, state, file.bytes, std::nullopt,
                                                        std::string(c.level), false);
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(fake->wait_for("transcribe:done", 1));
    EXPECT_FALSE(fake->wait_for("transcribe:done", 2, 300)) << "one text, never two";
    std::vector<std::string> done;
    {
        std::lock_guard lock(fake->mutex);
        for (const auto& e : fake->events)
            if (e.name == "transcribe:done") done.push_back(e.payload);
    }
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find(c.want), std::string::npos) << done[0];
    std::size_t uploads = 0;
    for (const auto& r : server.requests()) uploads += r.path == "/api/v1/transcribe/stream";
    EXPECT_EQ(uploads, c.upload ? 1u : 0u);
    if (c.live == Live::Answers && !c.upload) EXPECT_TRUE(live_reached_end->load());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveFallback,
    ::testing::Values(Case{"used", Live::Answers, false, "STANDARD", "Live text.", false},
                      Case{"refused", Live::Refuses}, Case{"broken_midway", Live::BreaksMidway},
                      Case{"other_bytes", Live::WaitsSilently, true},
                      Case{"other_level", Live::WaitsSilently, false, "HEAVY"},
                      // The first dictation after start, or after the user chose another level.
                      Case{"level_set_before_the_key", Live::Answers, false, "HEAVY", "Live text.", false,
                           "HEAVY"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveUpload, TheRecordingIsTheStreamButForWhatFinishWritesBack) {
    Bytes streamed;
    audio::FlacStream flac(
        0, [&](const std::uint8_t* d, std::size_t n) { streamed.insert(streamed.end(), d, d + n); });
    std::vector<std::int32_t> pcm(40000, 0);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int32_t>(2000 * std::sin(i * 0.01));
    ASSERT_TRUE(flac.add(pcm));
    const audio::FlacResult file = flac.finish();
    ASSERT_TRUE(file.ok());
    EXPECT_NE(streamed, file.bytes) << "the sample count and checksum are filled in at the end";
    EXPECT_TRUE(same_recording(streamed, file.bytes));
    Bytes changed = file.bytes;
    changed.back() ^= 1;
    EXPECT_FALSE(same_recording(streamed, changed));
    EXPECT_FALSE(same_recording(streamed, Bytes(file.bytes.begin(), file.bytes.end() - 1)));
}

TEST(LiveUpload, NoSessionNoLiveRequest) {
    ServiceState state("http://127.0.0.1:9/api/v1");
    EXPECT_FALSE(start_live(state));
}

}  // namespace
}  // namespace velmora_desktop::transcribe
