// The recording session against a real PulseAudio server: the rig's virtual microphone "virtmic"
// (fed through the sink "virtspk"), extra null sinks for other device formats, and private servers
// for the no-server and killed-server cases. Runs inside tests/rig/with-rig.sh.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "audio/encode_worker.h"
#include "audio/flac.h"
#include "audio/recorder.h"
#include "audio/signal.h"
#include "base/log.h"
#include "flac_decode.h"
#include "audio/commands.h"
#include "rig_support.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace velmora_desktop {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::sh;

// Drives the recording commands as the application would, with a fake app collecting the events.
// Each test makes its own, so no state passes from one to the next.
struct Session {
    testing::FakeApp app;
    audio::RecordingState state;

    Outcome start() { return commands::start_recording(app.handle, state); }
    Outcome stop() { return commands::stop_recording(app.handle, state); }
    bool recording() { return commands::is_recording(state).value.get<bool>(); }
    // Counts interleaved values, not frames: one second of 48 kHz stereo is 96000. Without a
    // recorder the answer is 0, so polling before a start or after a stop is harmless.
    std::size_t captured() {
        return state.recorder.with([](std::unique_ptr<audio::AudioRecorder>& r) -> std::size_t {
            return r ? r->samples->with([](std::vector<float>& v) { return v.size(); }) : 0;
        });
    }
    bool wait_captured(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        return testing::eventually([&] { return captured() >= n; }, timeout);
    }
    // Each payload is a JSON string, quotes included, so it is parsed before tests compare it with
    // plain text.
    std::vector<std::string> overlay_states() {
        std::vector<std::string> out;
        for (auto& e : app.events_named("overlay:state"))
            out.push_back(Json::parse(e.payload).get<std::string>());
        return out;
    }
};

// Checks a stop's result and decodes it. On failure it returns an empty recording, in which
// loud_span finds nothing, so callers that assert on the span end there.
testing::DecodedFlac decoded(const Outcome& out) {
    EXPECT_TRUE(out.ok) << out.error;
    // EXPECT_TRUE lets the function go on, so this return is what keeps get_binary away from a
    // value that isn't binary.
    if (!out.ok || !out.value.is_binary()) return {};
    Bytes bytes(out.value.get_binary().begin(), out.value.get_binary().end());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{102, 76, 97, 67}));
    auto d = testing::decode_flac(bytes);
    EXPECT_TRUE(d.ok && d.md5_ok) << d.error;
    return d;
}

// Plays a file into a sink and returns once it has been played.
void play(const std::string& file, const std::string& sink = "virtspk", const std::string& env = "") {
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
    ASSERT_EQ(sh(env + "paplay --device=" + sink + " " + file), 0);
}

// Whether the server still has a capture stream of ours (the remap source has one of its own).
bool our_stream_open() {
    // grep -q exits with 0 on a match, so a failing pactl also reads as no open stream.
    return sh("pactl list source-outputs | grep -q 'application.name = \"Velmora\"'") == 0;
}

// Tests that record from the shared server through its default source. They fail early with a hint
// when no server answers.
class Rig : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(sh("pactl info >/dev/null 2>&1"), 0)
            << "needs the rig's PulseAudio (tests/rig/with-rig.sh)";
    }
    // Several tests point the default source at a device of their own. This runs even after a
    // failed ASSERT, so the next test records from virtmic again.
    void TearDown() override { sh("pactl set-default-source virtmic"); }
    testing::TempDir dir;
};

TEST_F(Rig, SpeechIntoTheMicrophoneComesBackAsFlac) {
    std::string speech =
        testing::make_speech(dir.path, "Velmora turns what you say into text while you hold the key.");
    // The fixture is measured at 16 kHz mono, the form the recording comes back in, so the two
    // spans can be compared directly.
    auto fixture_span = testing::loud_span(testing::samples_of(speech));
    ASSERT_TRUE(fixture_span);
    const double fixture_seconds = testing::duration_of(speech);

    Session s;
    // Set up before the start, because the device line checked below is logged while starting.
    LogCapture audio_log(log::audio());
    ASSERT_TRUE(s.start().ok);
    EXPECT_TRUE(s.recording());
    play(speech);
    auto d = decoded(s.stop());
    EXPECT_FALSE(s.recording());
    EXPECT_EQ(s.overlay_states(), (std::vector<std::string>{"recording", "transcribing"}));

    EXPECT_EQ(d.sample_rate, 16000u);
    const double seconds = d.samples.size() / 16000.0;
    auto span = testing::loud_span(d.samples);
    ASSERT_TRUE(span);
    // The speech itself lasts as long as in the fixture (nothing lost or stretched); the whole
    // recording also holds the time paplay took to start.
    EXPECT_NEAR(span->seconds(), fixture_span->seconds(), 0.15);
    EXPECT_GE(seconds, fixture_seconds - 0.15);
    // A span alone could come from a few clicks at its two ends. The mean level across it shows
    // that there is sound in between.
    EXPECT_GT(testing::pcm_rms(d.samples, span->first, span->last), 0.02);
    std::cout << "[ figures ] fixture " << fixture_seconds << " s, recording " << seconds << " s, speech "
              << fixture_span->seconds() << " s vs " << span->seconds() << " s\n";

    EXPECT_TRUE(audio_log.has("Audio device: "));
    EXPECT_TRUE(audio_log.has("(48000Hz, 2 ch, F32)"));
    EXPECT_TRUE(audio_log.has("Recording started"));
    EXPECT_TRUE(audio_log.has("Microphone released"));
}

// Calls the audio functions directly instead of the commands, to reach the worker's progress and
// the raw samples. The same samples then go through the one-pass pipeline, and both FLAC files
// must be identical.
TEST_F(Rig, SpeechEncodedWhileCapturedIsTheWholeRecordingsFlac) {
    std::string speech = testing::make_speech(dir.path, "The worker encodes while the key is held down.");
    auto fixture_span = testing::loud_span(testing::samples_of(speech));
    ASSERT_TRUE(fixture_span);

    auto created = audio::new_recorder();
    ASSERT_TRUE(created.recorder) << created.error;
    audio::AudioRecorder& r = *created.recorder;
    ASSERT_EQ(audio::start(r), std::nullopt);
    ASSERT_TRUE(r.worker) << "start runs a worker beside the stream";
    play(speech);
    // Read before the worker's count: values captured between the two reads can then only help the
    // comparison, not fail it.
    const std::size_t captured = r.samples->with([](std::vector<float>& v) { return v.size(); });
    // The allowed lag is 96000 values, one second of 48 kHz stereo: with 240000 captured, more
    // than 144000 must be encoded. The min stops the unsigned subtraction from wrapping when less
    // than a second was captured; the worker must still have encoded something.
    const std::size_t encoded = r.worker->encoded.load();
    // The worker visits every 100 ms: by the time paplay returns, it has encoded nearly all.
    EXPECT_GT(encoded, captured - std::min(captured, std::size_t{48000 * 2}));
    std::cout << "[ figures ] encoded while recording " << encoded << " of " << captured << " values\n";

    audio::release_mic(r);
    // The copy is taken between release_mic and finish: earlier the buffer could still grow, and
    // finish is handed the recorder by move.
    const std::vector<float> all = r.samples->get();  // nothing is appended any more
    const auto resampled = audio::resample_to_16k(audio::downmix(all, r.channels), r.sample_rate);
    const audio::FlacResult whole = audio::encode_flac(audio::to_pcm16(resampled));
    auto finished = audio::finish(std::move(r));
    ASSERT_TRUE(finished.ok()) << finished.error;
    // Equal bytes are a stricter test than equal sound: a seam between the worker's chunks, or a
    // different rounding at one, would show here.
    EXPECT_TRUE(finished.flac == whole.bytes) << "the whole-buffer pipeline's bytes";

    auto d = testing::decode_flac(finished.flac);
    ASSERT_TRUE(d.ok && d.md5_ok) << d.error;
    auto span = testing::loud_span(d.samples);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->seconds(), fixture_span->seconds(), 0.15);
    EXPECT_GT(testing::pcm_rms(d.samples, span->first, span->last), 0.02);
}

TEST_F(Rig, ToneStartingSoonAfterStartIsCapturedInFull) {
    std::string tone = testing::make_tone(dir.path, 1.0);
    Session s;
    ASSERT_TRUE(s.start().ok);
    auto started = std::chrono::steady_clock::now();
    // Sleeping until a point counted from the start keeps the delay at 100 ms whatever the lines
    // between take.
    std::this_thread::sleep_until(started + 100ms);  // the scenario: sound begins 100 ms after start
    play(tone);
    auto d = decoded(s.stop());
    // The tone peaks near 16384 on the 16-bit scale, so a threshold of 1000 is passed almost at
    // once at both ends and the span is close to the true length.
    auto span = testing::loud_span(d.samples, 1000);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->seconds(), 1.0, 0.02);
    // No gap anywhere inside the tone: every 10 ms window carries it at full level.
    for (std::size_t at = span->first; at + 160 <= span->last; at += 160)
        ASSERT_GT(testing::pcm_rms(d.samples, at, at + 160), 0.3) << "gap at " << at / 16.0 << " ms";
}

TEST_F(Rig, ARecordingStopsGrowingAtItsLimitWithAMessageAndKeepsItsAudio) {
    std::string tone = testing::make_tone(dir.path, 2.5);
    Session s;
    // The tone is two and a half times this limit, so capture runs well past it before the checks.
    s.state.max_recording_seconds = 1;
    ASSERT_TRUE(s.start().ok);
    play(tone);  // returns once the 2.5 s have been played
    EXPECT_TRUE(s.recording()) << "the session goes on until the user stops it";
    // Equality, not a lower bound: a block that crosses the limit has to be cut at it, not kept
    // whole.
    EXPECT_EQ(s.captured(), 48000u * 2) << "one second of 48 kHz stereo, nothing after it";
    auto messages = s.app.events_named("overlay:message");
    // Audio keeps arriving for over a second after the limit, yet the message must come once, not
    // once per block.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Json::parse(messages[0].payload),
              (Json{{"text", commands::recording_limit_message(1)}, {"durationMs", 5000}}));
    EXPECT_EQ(commands::recording_limit_message(1),
              "Maximum recording length reached (1 second). What was recorded so far is transcribed when you stop.");
    auto d = decoded(s.stop());
    // 96000 values are 48000 stereo frames, and a third of those remain at 16 kHz.
    EXPECT_EQ(d.samples.size(), 16000u) << "the first second, finished as usual";
}

// Nothing is played, so the null sink's monitor delivers exact zeros. The refusal must still free
// the microphone and clear the recording flag, which the second start proves.
TEST_F(Rig, DigitalSilenceIsRefusedAndTheNextRecordingStarts) {
    Session s;
    ASSERT_TRUE(s.start().ok);
    ASSERT_TRUE(s.wait_captured(48000 * 2 / 5));  // 200 ms of the idle sink's monitor: zeros
    EXPECT_TRUE(our_stream_open());
    LogCapture audio_log(log::audio());
    auto out = s.stop();
    EXPECT_EQ(out.error, "SILENT_RECORDING");
    EXPECT_FALSE(our_stream_open()) << "the microphone is free once stop_recording returns";
    EXPECT_TRUE(audio_log.has("Recording was silent (RMS: 0.0000), aborting transcription."));
    EXPECT_FALSE(s.recording());
    // The overlay moves to transcribing even when the recording is then refused as silent.
    EXPECT_EQ(s.overlay_states(), (std::vector<std::string>{"recording", "transcribing"}));

    auto again = s.start();
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(s.recording());
    // The refused second start must leave the running session intact, so values still arrive below
    // and the stop works as usual.
    EXPECT_EQ(s.start().error, "Already recording");
    // 960 values are 480 stereo frames, or 10 ms: enough to show that the new stream delivers.
    ASSERT_TRUE(s.wait_captured(960));
    EXPECT_EQ(s.stop().error, "SILENT_RECORDING");
    EXPECT_FALSE(our_stream_open()) << "the microphone is free";
}

TEST_F(Rig, LevelEventsAtThirtyPerSecondUntilTheStop) {
    std::string tone = testing::make_tone(dir.path, 1.5, 0.25);
    Session s;
    ASSERT_TRUE(s.start().ok);
    auto t0 = std::chrono::steady_clock::now();
    // play blocks until paplay ends, so it runs on a thread of its own while this one times the
    // events.
    std::thread player([&] { play(tone); });
    ASSERT_TRUE(s.app.wait_for("audio:level", 31, 5000));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Thirty-one events enclose thirty periods. At 33 ms each that takes 0.99 s, a rate of about
    // 30.3, while a wait of 1.5 s would give 20 and fail the lower bound.
    double rate = 30.0 / elapsed;
    std::cout << "[ figures ] audio:level " << rate << " events/s\n";
    EXPECT_GT(rate, 20.0);
    EXPECT_LT(rate, 32.0);
    player.join();

    bool saw_sound = false;
    for (auto& e : s.app.events_named("audio:level")) {
        auto v = Json::parse(e.payload);
        ASSERT_TRUE(v.is_number()) << e.payload;
        saw_sound |= v.get<double>() > 0.1;
    }
    EXPECT_TRUE(saw_sound) << "the tone shows in the level";

    s.stop();
    std::size_t at_stop = s.app.events_named("audio:level").size();
    std::this_thread::sleep_for(150ms);  // nothing to await: checking that no event follows
    // One event may already be under way when the stop returns, hence the allowance. An emitter
    // still alive would add about four in 150 ms.
    EXPECT_LE(s.app.events_named("audio:level").size(), at_stop + 1);
}

// Stops and starts again so quickly that the first session's emitter may not have noticed the
// stop. It must not carry on beside the new one.
TEST_F(Rig, QuickRestartLeavesOneLevelEmitter) {
    Session s;
    ASSERT_TRUE(s.start().ok);
    ASSERT_TRUE(s.wait_captured(960));
    s.stop();
    ASSERT_TRUE(s.start().ok);  // within the same 33 ms period as the stop
    // Counted after the restart, so events of the first session don't shorten the measured time.
    std::size_t before = s.app.events_named("audio:level").size();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.app.wait_for("audio:level", before + 30, 5000));
    double rate = 30.0 / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // One emitter gives about 30 events per second and two about 60, so 40 tells them apart even
    // with some jitter.
    EXPECT_LT(rate, 40.0) << "a second emitter would double the rate";
    s.stop();
}

// Loads a null sink for each format and records from its monitor. Supported formats must return
// the tone at its true length, the others must be refused without events or an open stream.
TEST_F(Rig, DeviceFormatsAndChannelCounts) {
    struct Case {
        const char* format;
        unsigned rate, channels;
        const char* logged;  // in "Audio device: ..."
        const char* error;   // empty: records
    };
    const Case cases[] = {
        {"s16le", 44100, 1, "(44100Hz, 1 ch, I16)", ""},
        {"s16le", 16000, 1, "(16000Hz, 1 ch, I16)", ""},
        {"float32le", 48000, 2, "(48000Hz, 2 ch, F32)", ""},
        {"float32le", 48000, 6, "(48000Hz, 6 ch, F32)", ""},
        {"s16le", 22050, 2, "(22050Hz, 2 ch, I16)", ""},
        {"s32le", 48000, 2, "(48000Hz, 2 ch, I32)", "Unsupported sample format: I32"},
        {"u8", 8000, 1, "(8000Hz, 1 ch, U8)", "Unsupported sample format: U8"},
        {"s24le", 48000, 2, "(48000Hz, 2 ch, I24)", "Unsupported sample format: I24"},
    };
    std::string tone = testing::make_tone(dir.path, 0.6);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.rate) + " " + std::to_string(c.channels));
        std::string sink =
            "fmt_" + std::string(c.format) + "_" + std::to_string(c.rate) + "_" + std::to_string(c.channels);
        // pactl prints the index of the new module, which the unload at the end of the loop needs.
        // The newline it ends with does no harm, as the index comes last in that command.
        std::string module = testing::sh_output("pactl load-module module-null-sink sink_name=" + sink +
                                                " format=" + c.format + " rate=" + std::to_string(c.rate) +
                                                " channels=" + std::to_string(c.channels) + " norewinds=1");
        ASSERT_FALSE(module.empty());
        // Must come before the start, because the recorder takes whatever source is the default.
        ASSERT_EQ(sh("pactl set-default-source " + sink + ".monitor"), 0);

        Session s;
        LogCapture audio_log(log::audio());
        LogCapture core_log(log::core());
        auto started = s.start();
        // Checked before the branch: the device line is logged for refused formats too.
        EXPECT_TRUE(audio_log.has(c.logged));
        // An empty error string begins with the terminating zero, so this is false for the formats
        // that record.
        if (*c.error) {
            EXPECT_EQ(started.error, c.error);
            EXPECT_TRUE(core_log.has(std::string("Failed to start recorder: ") + c.error));
            EXPECT_FALSE(s.recording());
            EXPECT_TRUE(s.app.events.empty());
            EXPECT_FALSE(our_stream_open()) << "no stream left open";
        } else {
            ASSERT_TRUE(started.ok) << started.error;
            play(tone, sink);
            auto d = decoded(s.stop());
            auto span = testing::loud_span(d.samples, 1000);
            ASSERT_TRUE(span);
            EXPECT_NEAR(span->seconds(), 0.6, 0.03);
        }
        sh("pactl unload-module " + module);
    }
}

// Swaps the default source after the recorder is made but before it starts. Kept at 48 kHz stereo,
// the tone's 9600 mono values would count as 4800 frames and shrink to 1600 samples, 0.1 s instead
// of 0.6 s.
TEST_F(Rig, DeviceChangedBetweenCreationAndStartIsReadInItsOwnLayout) {
    std::string module = testing::sh_output(
        "pactl load-module module-null-sink sink_name=monospk format=s16le rate=16000 channels=1 "
        "norewinds=1");
    ASSERT_FALSE(module.empty());
    auto created = audio::new_recorder();  // reads virtmic: 48 kHz stereo
    ASSERT_TRUE(created.recorder) << created.error;
    ASSERT_EQ(sh("pactl set-default-source monospk.monitor"), 0);
    ASSERT_EQ(audio::start(*created.recorder), std::nullopt);
    play(testing::make_tone(dir.path, 0.6), "monospk");
    // Released first, so that finish works on a buffer that no longer grows.
    audio::release_mic(*created.recorder);
    auto finished = audio::finish(std::move(*created.recorder));
    ASSERT_TRUE(finished.ok()) << finished.error;
    auto d = testing::decode_flac(finished.flac);
    auto span = testing::loud_span(d.samples, 1000);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->seconds(), 0.6, 0.03) << "read with the layout the stream delivered";
    sh("pactl unload-module " + module);
}

// Removes the recorded source in the middle of a session. The loss must be logged, and a later
// stop must still return the tone.
TEST_F(Rig, SourceThatDisappearsKeepsWhatWasCaptured) {
    std::string sink_module = testing::sh_output(
        "pactl load-module module-null-sink sink_name=gonespk rate=48000 channels=2 norewinds=1");
    // A source of its own on top of the sink's monitor can be unloaded alone, while the sink stays
    // up until the cleanup.
    std::string source_module = testing::sh_output(
        "pactl load-module module-remap-source master=gonespk.monitor source_name=gonemic");
    ASSERT_FALSE(sink_module.empty());
    ASSERT_FALSE(source_module.empty());
    ASSERT_EQ(sh("pactl set-default-source gonemic"), 0);
    std::string tone = testing::make_tone(dir.path, 0.5);

    Session s;
    LogCapture audio_log(log::audio());
    ASSERT_TRUE(s.start().ok);
    play(tone, "gonespk");
    ASSERT_EQ(sh("pactl unload-module " + source_module), 0);
    // The error reaches the log some time after pactl returns, so the test waits for it before it
    // stops.
    EXPECT_TRUE(audio_log.wait_for("Audio stream error: ", 5s));
    auto d = decoded(s.stop());
    auto span = testing::loud_span(d.samples, 1000);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->seconds(), 0.5, 0.03);
    sh("pactl unload-module " + sink_module);
}

// Three ways to have no microphone must give the same error, within five seconds and without
// events: no socket, a socket nobody answers, and a server with no source.
TEST(RigNoServer, NoServerMeansNoInputDevice) {
    testing::TempDir empty;
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> server;  // value for PULSE_SERVER
    };
    // A socket that accepts connections and never answers: the wait for the server is bounded.
    std::string hung_path = empty.path + "/hung";
    int hung = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", hung_path.c_str());
    ASSERT_EQ(bind(hung, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing calls accept, but the kernel completes connections into the backlog. A client
    // therefore connects and then waits for a reply that never comes.
    ASSERT_EQ(listen(hung, 4), 0);
    // Without the microphone option only the protocol module is loaded, so there is no sink and no
    // monitor to record from.
    testing::PrivatePulse sourceless(false);
    ASSERT_TRUE(sourceless.running());

    const Case cases[] = {
        {"no server", [&] { return "unix:" + empty.path + "/missing"; }},
        {"server that never answers", [&] { return "unix:" + hung_path; }},
        {"server without a source", [&] { return sourceless.server; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the session, so the variable is restored only after the session is
        // destroyed, and each case starts from the original environment.
        testing::ScopedEnv server("PULSE_SERVER", c.server());
        Session s;
        LogCapture core_log(log::core());
        auto t0 = std::chrono::steady_clock::now();
        auto out = s.start();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(out.error, "No input device available");
        EXPECT_LT(took, 5.0);
        EXPECT_TRUE(core_log.has("Failed to create recorder: No input device available"));
        EXPECT_FALSE(s.recording());
        EXPECT_TRUE(s.app.events.empty());
    }
    close(hung);
}

// Uses a private server, since killing the shared one would break the tests that follow.
TEST(RigKilledServer, StreamErrorIsLoggedAndTheCapturedAudioKept) {
    testing::TempDir dir;
    testing::PrivatePulse pulse(true);
    ASSERT_TRUE(pulse.running());
    // The recorder runs in this process and finds its server through this variable.
    testing::ScopedEnv server("PULSE_SERVER", pulse.server);
    std::string tone = testing::make_tone(dir.path, 0.5);

    Session s;
    LogCapture audio_log(log::audio());
    ASSERT_TRUE(s.start().ok);
    play(tone, "privspk", pulse.env());
    // 57600 values are 0.6 s of stereo, longer than the tone, so a good part of the stream is in
    // hand before the kill.
    ASSERT_TRUE(s.wait_captured(48000 * 2 * 6 / 10));
    // SIGKILL gives the server no chance to say goodbye, so the client only sees its connection
    // break.
    pulse.kill_now();
    EXPECT_TRUE(audio_log.wait_for("Audio stream error: ", 5s));

    auto t0 = std::chrono::steady_clock::now();
    auto d = decoded(s.stop());
    // Stopping has to close a stream whose server is gone. The limit catches a wait for an answer
    // that can't come.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    auto span = testing::loud_span(d.samples, 1000);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->seconds(), 0.5, 0.03);
    EXPECT_FALSE(s.recording());
    // This error, rather than "Already recording", also shows that the stop cleared the session.
    EXPECT_TRUE(s.start().error == "No input device available") << "the server is gone";
}

}  // namespace
}  // namespace velmora_desktop
