// The transcription client against a real HTTP server on loopback that each test scripts.
// Typing is replaced by a recorder here (no display in unit tests); the real typing path is
// covered by the desktop tests in tests/typing.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/log.h"
#include "loopback_server.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "transcribe/commands.h"
#include "transcribe/transcription.h"

namespace velmora_desktop::transcribe {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::FakeApp;
using testing::LogCapture;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// What the transcribe logger writes, for the whole program: the streams' tasks log after their
// test has returned, so the capture is never taken off.
LogCapture& transcribe_log() {
    // Allocated and never deleted, so a task that logs while the program exits still finds a
    // living object. The static is set on the first call only, so there is one capture however
    // often this runs.
    static auto* capture = new LogCapture(log::transcribe());
    return *capture;
}

// Each Harness starts with this token, and expect_no_token_in_logs looks for it in the captured
// lines, so it must not occur in an ordinary message.
constexpr const char* kToken = "secret-token-5b1e";
// There is no Content-Length, so the body lasts until the socket closes, which the server does
// when the handler returns. A handler that wants the stream to stay open has to block.
constexpr const char* kStreamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

// Written through type_token while a stream runs and read by the test thread, hence the mutex.
struct Typed {
    std::mutex mutex;
    std::vector<std::string> tokens;
};

// Everything a transcription's tasks touch is kept alive by them, not by the test's stack.
struct Harness {
    std::shared_ptr<FakeApp> fake = std::make_shared<FakeApp>();
    std::shared_ptr<Typed> typed = std::make_shared<Typed>();
    // A copy of fake->handle whose emit_raw also owns the FakeApp; the streams get this copy.
    AppHandle app;
    ServiceState state;
    Options options;

    // The log capture is put in place first, so that nothing a stream logs is missed.
    explicit Harness(const std::string& origin) : state(origin + "/api/v1") {
        transcribe_log();
        app = fake->handle;
        // Only the copy is changed, so the call inside reaches the FakeApp's own emit_raw and does
        // not recurse. The captured shared_ptr keeps the FakeApp alive as long as a copy of this
        // function exists.
        app.emit_raw = [fake = fake](const std::string& name, std::string payload) {
            fake->handle.emit_raw(name, std::move(payload));
        };
        // Returning nullopt says that the token was typed; a string would be the reason why it was
        // not.
        options.type_token = [typed = typed](const std::string& text) -> std::optional<std::string> {
            std::lock_guard lock(typed->mutex);
            typed->tokens.push_back(text);
            return std::nullopt;
        };
        state.auth_token.set(std::string(kToken));
    }

    // The audio is a few arbitrary bytes, as no server here decodes it. The level travels in the
    // request body, so a handler can tell two streams apart by it. An ok outcome means only that
    // the server accepted the request: the events come afterwards, and tests have to wait for
    // them.
    Outcome stream(bool type_direct, std::optional<std::string> level = "STANDARD") {
        return open_stream(app, state, Bytes{'f', 'L', 'a', 'C', 0, 1, 2}, std::nullopt, level, type_direct,
                           options);
    }

    std::vector<std::string> tokens() {
        std::lock_guard lock(typed->mutex);
        return typed->tokens;
    }
};

// Copies under the lock, since a stream may still be adding events.
std::vector<testing::EmittedEvent> all_events(FakeApp& fake) {
    std::lock_guard lock(fake.mutex);
    return fake.events;
}

// Goes through the lines of the whole program so far, so a token logged by an earlier test fails
// here too.
void expect_no_token_in_logs() {
    for (const auto& line : transcribe_log().lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST(TranscribeStream, WithoutATokenFailsAndSendsNothing) {
    LoopbackServer server([](Connection&, const ReceivedRequest&) {});
    Harness h(server.origin());
    h.state.auth_token.set(std::nullopt);
    const Outcome streamed = h.stream(true);
    const Outcome whole = transcribe_audio(h.state, {1}, std::nullopt, std::nullopt, {});
    EXPECT_EQ(streamed.error, "Not authenticated");
    EXPECT_EQ(whole.error, "Not authenticated");
    EXPECT_TRUE(server.requests().empty());
    // Still zero: the missing token is noticed before a stream is counted, so such a call cannot
    // make a running stream stale.
    EXPECT_EQ(h.state.generation->load(), 0u);
}

// Each row goes through both entry points, which have to give the same text. For example, status
// 503 with the phrase "Busy" and the body "busy" gives "API error (503 Service Unavailable):
// busy". The 308 row shows that a redirect is reported as an error and not followed.
TEST(TranscribeStream, RejectedRequestsFailWithStatusAndBody) {
    struct Case {
        std::string response;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 21\r\n\r\n{\"error\":\"bad token\"}",
              "API error (401 Unauthorized): {\"error\":\"bad token\"}"},
             // The standard reason phrase, whatever the server writes.
             {"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", "API error (503 Service Unavailable): busy"},
             {"HTTP/1.1 425 Early\r\nContent-Length: 2\r\n\r\nno", "API error (425 Too Early): no"},
             {"HTTP/1.1 308 Moved\r\nContent-Length: 0\r\n\r\n", "API error (308 Permanent Redirect): "},
             // The number alone only where no reason phrase is registered.
             {"HTTP/1.1 599 Odd\r\nContent-Length: 3\r\n\r\nodd", "API error (599): odd"},
             // A body that cannot be read counts as empty.
             {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\npartial",
              "API error (500 Internal Server Error): "},
         }) {
        // The server is destroyed at the end of each pass, before c changes, so the handler may
        // hold c by reference.
        LoopbackServer server([&](Connection& conn, const ReceivedRequest&) { conn.send(c.response); });
        Harness h(server.origin());
        EXPECT_EQ(h.stream(true).error, c.error);
        EXPECT_EQ(transcribe_audio(h.state, {1}, std::nullopt, std::nullopt, {}).error, c.error);
        EXPECT_EQ(h.state.generation->load(), 0u);  // nothing started
    }
    expect_no_token_in_logs();
}

TEST(TranscribeStream, TransportFailuresReturnTheClientText) {
    int port = 0;
    { LoopbackServer gone([](Connection&, const ReceivedRequest&) {}); port = std::stoi(gone.origin().substr(17)); }
    Harness closed("http://127.0.0.1:" + std::to_string(port));
    EXPECT_NE(closed.stream(true).error.find("Couldn't connect to server"), std::string::npos);

    Harness bad("file:///etc");
    EXPECT_FALSE(bad.stream(true).ok);  // only http and https are spoken
    // A connection that never came about does not count as a started stream either.
    EXPECT_EQ(closed.state.generation->load(), 0u);
}

struct StreamCase {
    const char* name;
    bool type_direct;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamEvents : public ::testing::TestWithParam<StreamCase> {};

// One stream with every kind of event. Tokens go to the typing layer and make no front-end event;
// a done or error event is followed by the idle overlay state. Neither a done event nor an event
// that fails to decode ends the stream: what follows is still handled, which is why three idle
// states are expected.
TEST_P(StreamEvents, BecomeFrontEndEventsInOrderAndTokensAreTypedOnlyWhenAsked) {
    LoopbackServer server([](Connection& conn, const ReceivedRequest&) {
        conn.send(kStreamHead);
        conn.send("event: stt\ndata: {\"type\":\"stt_done\",\"rawTranscript\":\"hello world\",\"language\":\"en\"}\n\n");
        // The second token is cut between two sends, and its \\n is an escape inside the JSON. It
        // has to be typed as one token with a real line break: ",\nworld". The token event after
        // it has no text, so nothing is typed for it.
        conn.send("data: {\"type\":\"token\",\"token\":\" Hello\"}\n\ndata: {\"type\":\"token\",\"token\":\",\\n");
        conn.send("world\"}\n\ndata: {\"type\":\"token\"}\n\n");
        // A token that is a number fails to decode and is only logged; an event of an unlisted
        // type is passed over in silence.
        conn.send("data: {\"type\":\"token\",\"token\":17}\n\ndata: {\"type\":\"progress\"}\n\n");
        conn.send("data: {\"type\":\"done\",\"id\":\"t-1\",\"polishedText\":\"Hello, world.\",\"processingMs\":42}\n\n");
        // Keys that are missing here reach the page as null, not as empty strings or left out.
        conn.send("data: {\"type\":\"stt_done\"}\n\ndata: {\"type\":\"done\"}\n\n");
        // The last event lacks its blank line, so it is discarded when the body ends.
        conn.send("data: {\"type\":\"error\",\"message\":\"late\"}\n\ndata: {\"type\":\"done\",\"id\":\"lost\"}");
    });
    Harness h(server.origin());
    ASSERT_TRUE(h.stream(GetParam().type_direct).ok);
    // The third idle state is the last event expected, so the list read below is complete.
    ASSERT_TRUE(h.fake->wait_for("overlay:state", 3));
    ASSERT_TRUE(transcribe_log().wait_for("Failed to parse SSE event: invalid type for \"token\"", 1));

    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : all_events(*h.fake)) got.emplace_back(e.name, e.payload);
    const std::vector<std::pair<std::string, std::string>> want{
        {"transcribe:stt_done", "\"hello world\""},
        {"transcribe:done", R"({"id":"t-1","polishedText":"Hello, world.","processingMs":42})"},
        {"overlay:state", "\"idle\""},
        {"transcribe:stt_done", "null"},
        {"transcribe:done", R"({"id":null,"polishedText":null,"processingMs":null})"},
        {"overlay:state", "\"idle\""},
        {"transcribe:error", "\"late\""},
        {"overlay:state", "\"idle\""},
    };
    // The unterminated last event is never delivered.
    ASSERT_FALSE(h.fake->wait_for("transcribe:done", 3, 200));
    EXPECT_EQ(got, want);
    // Without direct typing the same tokens arrive but none reaches the typing layer; the events
    // for the page are equal in both cases.
    const std::vector<std::string> typed =
        GetParam().type_direct ? std::vector<std::string>{" Hello", ",\nworld"} : std::vector<std::string>{};
    EXPECT_EQ(h.tokens(), typed);
    // The generation counts streams, not results: one stream with two done events raises it once.
    EXPECT_EQ(h.state.generation->load(), 1u);
    expect_no_token_in_logs();
}

INSTANTIATE_TEST_SUITE_P(TypeDirect, StreamEvents,
                         ::testing::Values(StreamCase{"typing", true}, StreamCase{"clipboard", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first token is typed, the second and third fail. Each failure is logged, which makes two
// lines, but the page gets a single type_failed, and it comes before the result. The transcription
// itself still ends as usual with its done event and the idle state.
TEST(TranscribeStream, ATokenThatCannotBeTypedIsReportedOnceBeforeTheResult) {
    LoopbackServer server([](Connection& conn, const ReceivedRequest&) {
        conn.send(kStreamHead);
        conn.send("data: {\"type\":\"token\",\"token\":\"one\"}\n\ndata: {\"type\":\"token\",\"token\":\" two\"}\n\n");
        conn.send("data: {\"type\":\"token\",\"token\":\" three\"}\n\n");
        conn.send("data: {\"type\":\"done\",\"polishedText\":\"One two three.\"}\n\n");
    });
    Harness h(server.origin());
    // A typing layer that refuses from the second token on (the display went away).
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Takes the place of the Harness's recorder. The counter is shared because the stream keeps
    // its own copy of this function.
    h.options.type_token = [calls](const std::string&) -> std::optional<std::string> {
        if (calls->fetch_add(1) == 0) return std::nullopt;
        return std::string("cannot open the X display");
    };
    ASSERT_TRUE(h.stream(true).ok);
    ASSERT_TRUE(h.fake->wait_for("overlay:state", 1));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : all_events(*h.fake)) got.emplace_back(e.name, e.payload);
    const std::vector<std::pair<std::string, std::string>> want{
        {"transcribe:type_failed", "\"cannot open the X display\""},
        {"transcribe:done", R"({"id":null,"polishedText":"One two three.","processingMs":null})"},
        {"overlay:state", "\"idle\""},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(calls->load(), 3);  // the stream carries on typing, as before
    EXPECT_EQ(transcribe_log().count("Failed to type token: cannot open the X display"), 2u);
}

// The focus guard: tokens go only to the window focused at the release. The focus moves after the
// first token: the rest is not typed, the page hears it once, before the result.
TEST(TranscribeStream, TypingStopsWhenTheFocusMovesAndThePageIsToldOnce) {
    // One row per course of the focus; the numbers stand for windows and only matter by being
    // equal or not.
    struct Case {
        const char* name;
        std::optional<std::uint64_t> at_release;
        std::vector<std::uint64_t> focus_per_check;  // what each check finds, the last one repeated
        std::vector<std::string> typed;
        bool told;
    };
    // In the row {7, 9, 7} the first check finds 7, as at the release, and "one" is typed. The
    // second finds 9, so typing stops and the page is told. The return to 7 changes nothing,
    // because a stop holds for the rest of the stream. Without a window known at the release there
    // is nothing to compare with, so everything is typed.
    const std::vector<Case> cases = {
        {"stays", 7, {7}, {"one", " two", " three"}, false},
        {"moves after the first token", 7, {7, 9}, {"one"}, true},
        {"moves before any token", 7, {9}, {}, true},
        {"moves and comes back: still stopped", 7, {7, 9, 7}, {"one"}, true},
        {"unknown at the release: no check", std::nullopt, {9}, {"one", " two", " three"}, false},
    };
    for (const Case& c : cases) {
        LoopbackServer server([](Connection& conn, const ReceivedRequest&) {
            conn.send(kStreamHead);
            conn.send("data: {\"type\":\"token\",\"token\":\"one\"}\n\n");
            conn.send("data: {\"type\":\"token\",\"token\":\" two\"}\n\n");
            conn.send("data: {\"type\":\"token\",\"token\":\" three\"}\n\n");
            conn.send("data: {\"type\":\"done\",\"polishedText\":\"One two three.\"}\n\n");
        });
        Harness h(server.origin());
        auto checks = std::make_shared<std::atomic<std::size_t>>(0);
        // Owns the counter and a copy of the sequence, so a stream that is still winding down does
        // not depend on this pass of the loop.
        h.options.focused = [checks, seq = c.focus_per_check]() -> std::optional<std::uint64_t> {
            const std::size_t i = checks->fetch_add(1);
            // Past the end the last entry repeats: {7, 9} gives 7, 9, 9 and so on, however often
            // the stream checks.
            return seq[std::min(i, seq.size() - 1)];
        };
        h.options.focus_at_release = c.at_release;
        ASSERT_TRUE(h.stream(true).ok);
        ASSERT_TRUE(h.fake->wait_for("overlay:state", 1)) << c.name;
        EXPECT_EQ(h.tokens(), c.typed) << c.name;
        std::vector<std::string> names;
        for (const auto& e : all_events(*h.fake)) names.push_back(e.name);
        // The done event is expected in every row: a moved focus stops the typing, not the
        // transcription.
        std::vector<std::string> want{"transcribe:done", "overlay:state"};
        // Goes in front, as the page must know that typing stopped before it gets the result.
        if (c.told) want.insert(want.begin(), "transcribe:focus_moved");
        EXPECT_EQ(names, want) << c.name;
    }
}

TEST(TranscribeStream, SendsOneMultipartPostWithOnlyTheBearerHeader) {
    // An answer with a head and no events is enough, since only the request is looked at.
    LoopbackServer server([](Connection& conn, const ReceivedRequest&) { conn.send(kStreamHead); });
    Harness h(server.origin());
    ASSERT_TRUE(open_stream(h.app, h.state, Bytes{0, 0xff, 'x'}, std::string("nl"), std::string("HEAVY"), false,
                            h.options)
                    .ok);
    // The second request has neither language nor level, for the comparison at the end.
    ASSERT_TRUE(h.stream(false, std::nullopt).ok);
    ASSERT_TRUE(server.wait_for_requests(2));
    // The order is certain: the server records a request before it answers, and the first call
    // returned only after its answer had come.
    const auto requests = server.requests();
    const ReceivedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/transcribe/stream");
    EXPECT_EQ(r.headers.at("authorization"), std::string("Bearer ") + kToken);
    // Comparing rfind(prefix, 0) with 0 tests for a prefix; the boundary behind it may be
    // anything.
    EXPECT_EQ(r.headers.at("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    // Fails on any header beyond these four, so one that the HTTP library adds by itself is
    // noticed.
    for (const auto& [name, value] : r.headers)
        EXPECT_TRUE(name == "host" || name == "authorization" || name == "content-type" || name == "content-length")
            << "unexpected header " << name << ": " << value;

    const auto parts = testing::parse_multipart(r);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_NE(parts[0].headers.find("name=\"audio\"; filename=\"recording.flac\""), std::string::npos);
    EXPECT_NE(parts[0].headers.find("Content-Type: audio/flac"), std::string::npos);
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // literal at once. It also shows that the audio is sent as raw bytes.
    EXPECT_EQ(parts[0].data, std::string("\0\xffx", 3));
    EXPECT_NE(parts[1].headers.find("name=\"language\""), std::string::npos);
    EXPECT_EQ(parts[1].data, "nl");
    EXPECT_NE(parts[2].headers.find("name=\"enhancementLevel\""), std::string::npos);
    EXPECT_EQ(parts[2].data, "HEAVY");

    // An option that is not given leaves its part out altogether instead of sending an empty one.
    const auto only_audio = testing::parse_multipart(requests[1]);
    ASSERT_EQ(only_audio.size(), 1u);
    EXPECT_NE(only_audio[0].headers.find("name=\"audio\""), std::string::npos);
}

// The other tests shorten these limits to run quickly, so the defaults are pinned here.
TEST(TranscribeStream, DefaultLimitsAreTenSixtyAndThirtySeconds) {
    const http::Limits limits;
    EXPECT_EQ(limits.connect, 10s);
    EXPECT_EQ(limits.total, 60s);
    EXPECT_EQ(limits.inactivity, 30s);
}

// The stream sends one event and half of another and then goes quiet with the connection open. The
// client has to give up by itself, report one error and set the overlay to idle last.
TEST(TranscribeStream, SilenceEndsWithTheTimeoutErrorThenIdle) {
    LoopbackServer server([&server](Connection& conn, const ReceivedRequest&) {
        conn.send(kStreamHead);
        conn.send("data: {\"type\":\"stt_done\",\"rawTranscript\":\"x\"}\n\n: still thinking\n");
        // Returning would close the socket and end the body, which is not silence. The gate opens
        // when the server is destroyed, so the thread can be joined.
        server.released.wait();
    });
    Harness h(server.origin());
    // Short enough for a quick test, and well below the time the handler holds the connection.
    h.options.limits.inactivity = 300ms;
    const std::string timeout_line = "SSE stream inactivity timeout (0.3s)";
    // The capture spans the whole program, so the test compares with the count from before its own
    // stream.
    const std::size_t logged_before = transcribe_log().count(timeout_line);
    ASSERT_TRUE(h.stream(true).ok);
    ASSERT_TRUE(h.fake->wait_for("overlay:state", 1));
    const auto events = h.fake->events_named("transcribe:error");
    ASSERT_EQ(events.size(), 1u);
    // The page gets a fixed text for the user, while the length of the limit goes to the log only.
    EXPECT_EQ(events[0].payload, "\"Transcriptie timeout — probeer het opnieuw\"");
    EXPECT_EQ(all_events(*h.fake).back().name, "overlay:state");
    EXPECT_EQ(transcribe_log().count(timeout_line), logged_before + 1);
}

// Data that keeps coming must not keep a stream alive for ever: the total limit also runs while
// the body is read, not just until the headers arrive.
TEST(TranscribeStream, TotalLimitCountsTheStreamedBody) {
    LoopbackServer server([&server](Connection& conn, const ReceivedRequest&) {
        conn.send(kStreamHead);
        // A chunk every 100 ms keeps the inactivity limit from firing.
        while (!server.released.wait(100) && conn.send(": ping\n")) {
        }
    });
    Harness h(server.origin());
    // With a ping every 100 ms no gap comes near 300 ms, so of the two limits only the 700 ms in
    // total can end this stream. The handler leaves its loop when sending fails or the server is
    // destroyed.
    h.options.limits.total = 700ms;
    h.options.limits.inactivity = 300ms;
    ASSERT_TRUE(h.stream(true).ok);
    ASSERT_TRUE(h.fake->wait_for("overlay:state", 1));
    const auto events = h.fake->events_named("transcribe:error");
    ASSERT_EQ(events.size(), 1u);
    // Only the start is compared, as the rest of the message depends on the run.
    EXPECT_EQ(events[0].payload.rfind("\"Stream error: Operation timed out after", 0), 0u) << events[0].payload;
}

// The head promises 1000 bytes, but the connection is reset after the first event. That event must
// still be delivered, then the error, then the idle state. A broken body may not pass for a normal
// end.
TEST(TranscribeStream, AbruptCloseBecomesAStreamError) {
    LoopbackServer server([](Connection& conn, const ReceivedRequest&) {
        conn.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        conn.send("data: {\"type\":\"stt_done\",\"rawTranscript\":\"x\"}\n\n");
        conn.reset();
    });
    Harness h(server.origin());
    // Counted beforehand for the same reason as in the silence test: other tests may have logged
    // such a line.
    const std::size_t logged_before = transcribe_log().count("SSE stream error: ");
    ASSERT_TRUE(h.stream(true).ok);
    ASSERT_TRUE(h.fake->wait_for("overlay:state", 1));
    const auto events = all_events(*h.fake);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "transcribe:stt_done");
    EXPECT_EQ(events[1].name, "transcribe:error");
    EXPECT_EQ(events[1].payload.rfind("\"Stream error: ", 0), 0u) << events[1].payload;
    EXPECT_EQ(transcribe_log().count("SSE stream error: "), logged_before + 1);
}

// The first stream has generation 1 and the second raises it to 2. What the first still receives
// is then dropped: its late token is not typed, its done event does not reach the page and it does
// not set the overlay to idle.
TEST(TranscribeStream, ASecondStreamMakesTheFirstOnesLaterEventsStale) {
    // Declared before the server, so it is destroyed after it: the handler's thread may use it
    // until the server has joined that thread.
    testing::Gate first_goes_on;
    LoopbackServer server([&](Connection& conn, const ReceivedRequest& r) {
        conn.send(kStreamHead);
        // The level passed to stream stands in the multipart body and tells the two requests
        // apart.
        if (r.body.find("FIRST") != std::string::npos) {
            conn.send("data: {\"type\":\"stt_done\",\"rawTranscript\":\"one\"}\n\n");
            first_goes_on.wait();
            conn.send("data: {\"type\":\"token\",\"token\":\"late\"}\n\ndata: {\"type\":\"done\",\"id\":\"first\"}\n\n");
        } else {
            conn.send("data: {\"type\":\"stt_done\",\"rawTranscript\":\"two\"}\n\n");
            conn.send("data: {\"type\":\"token\",\"token\":\"fresh\"}\n\ndata: {\"type\":\"done\",\"id\":\"second\"}\n\n");
        }
    });
    Harness h(server.origin());
    const std::string stale = "Skipping stale transcription event (gen 1 superseded)";
    const std::size_t stale_before = transcribe_log().count(stale);

    ASSERT_TRUE(h.stream(true, "FIRST").ok);
    // Makes sure that the first stream was running and current before the second starts.
    ASSERT_TRUE(h.fake->wait_for("transcribe:stt_done", 1));
    ASSERT_TRUE(h.stream(true, "SECOND").ok);
    // Only after the second result may the first stream go on, so its remaining events are certain
    // to come too late.
    ASSERT_TRUE(h.fake->wait_for("transcribe:done", 1));
    first_goes_on.open();
    // Two more lines, one for the skipped token and one for the skipped done event. Waiting for
    // both means that the checks below run after the late events were handled.
    ASSERT_TRUE(transcribe_log().wait_for(stale, stale_before + 2));

    const auto done = h.fake->events_named("transcribe:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].payload.find("\"second\""), std::string::npos);
    // One idle state, from the second stream; a second one here would mean that the old stream can
    // still change the overlay.
    EXPECT_EQ(h.fake->events_named("overlay:state").size(), 1u);
    EXPECT_EQ(h.tokens(), std::vector<std::string>{"fresh"});
    EXPECT_EQ(h.state.generation->load(), 2u);
}

// The request that is answered as a whole hands the parsed body to its caller. It sends the page
// no events and leaves the generation alone, so it does not make a running stream stale.
TEST(Transcribe, ReturnsTheJsonBodyAndEmitsNothing) {
    struct Case {
        std::string body;
        bool ok;
        // Has to occur somewhere in the error text; rows that expect success do not use it.
        std::string error_part = "parse error";
    };
    // An answer nested 100,000 deep is refused while it is read, before anything walks it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const Case& c : std::vector<Case>{{R"({"id":"t-9","polishedText":"Hi.","rawTranscript":"hi"})", true},
                                           {"not json", false},
                                           {deep, false, "error decoding response body: JSON nested deeper than 512 levels"}}) {
        LoopbackServer server([&](Connection& conn, const ReceivedRequest&) {
            conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        });
        Harness h(server.origin());
        const Outcome out = transcribe_audio(h.state, {1, 2}, std::nullopt, std::string("LIGHT"), {});
        ASSERT_EQ(out.ok, c.ok) << out.error;
        if (c.ok) {
            // The whole answer is returned as it came, with all its keys.
            EXPECT_EQ(out.value, Json::parse(c.body));
        } else {
            EXPECT_NE(out.error.find(c.error_part), std::string::npos) << out.error;
        }
        // The path has no /stream at the end, which is what sets this request apart from the
        // streamed one.
        EXPECT_EQ(server.requests().at(0).path, "/api/v1/transcribe");
        EXPECT_TRUE(all_events(*h.fake).empty());
        EXPECT_EQ(h.state.generation->load(), 0u);
    }
}

// Without a token both commands fail before anything is sent, so no server is needed. Getting the
// client's own error text back shows that the commands pass the call on and return its outcome.
TEST(TranscribeCommands, ReachTheClient) {
    FakeApp fake;
    ServiceState state("http://127.0.0.1:9/api/v1");
    EXPECT_EQ(commands::transcribe_stream(fake.handle, state, {1}, std::nullopt, std::nullopt, true).error,
              "Not authenticated");
    EXPECT_EQ(commands::transcribe(fake.handle, state, {1}, std::nullopt, std::nullopt).error, "Not authenticated");
}

}  // namespace
}  // namespace velmora_desktop::transcribe
