// The recorder without a sound server: the capture callback fed by hand, release, the level
// emitter, finish on samples placed in memory, and finish through the encode worker while the test
// thread stands in for the sound server's thread.
#include "audio/recorder.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>

#include "audio/capture.h"
#include "audio/encode_worker.h"
#include "audio/level_emitter.h"
#include "base/log.h"
#include "flac_decode.h"
#include "rig_support.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace velmora_desktop::audio {
namespace {

using platform::audio_input::SampleFormat;

// Each case builds its own pair, so samples and levels from one callback can't leak into the
// checks of another.
struct Captured {
    std::shared_ptr<SampleList> samples = std::make_shared<SampleList>();
    std::shared_ptr<LevelCell> level = std::make_shared<LevelCell>();
};

TEST(CaptureCallback, ConvertsStoresLevelAndAppends) {
    Captured c;
    auto i16 = capture_callback(SampleFormat::I16, c.samples, c.level);
    const std::int16_t stereo[] = {-32768, 32767, 0, 16384};  // left, right, left, right
    // The count is in values, not frames: two stereo frames are passed as 4.
    i16(stereo, 4);
    auto stored = c.samples->get();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0], -32768.0f / 32767.0f);
    EXPECT_EQ(stored[1], 1.0f);
    EXPECT_EQ(stored[2], 0.0f);
    // The squares add up to about 2.25 over four values, so the expected level is the root of
    // 0.5625, about 0.75. A level taken from one channel alone would differ.
    float sq = stored[0] * stored[0] + 1.0f + 0.0f + stored[3] * stored[3];
    EXPECT_FLOAT_EQ(c.level->load(), std::sqrt(sq / 4.0f)) << "level spans both channels";

    const std::int16_t more[] = {100, -100};
    i16(more, 2);
    EXPECT_EQ(c.samples->get().size(), 6u) << "appended in delivery order";
    EXPECT_FLOAT_EQ(c.level->load(), 100.0f / 32767.0f) << "level of the latest buffer only";

    // A null pointer with a count of zero: the callback must neither read through it nor divide by
    // the count when it takes the mean.
    i16(nullptr, 0);
    EXPECT_EQ(c.level->load(), 0.0f) << "an empty buffer sets the level to 0";
    EXPECT_EQ(c.samples->get().size(), 6u) << "and appends nothing";
}

TEST(CaptureCallback, KeepsAtMostTheLimitAndSaysSoOnce) {
    struct Case {
        std::vector<std::size_t> buffers;  // sample counts delivered, in order
        std::size_t kept;
        int calls;
    };
    // The callback is expected when the list becomes full, even if nothing had to be cut: 4 + 6
    // fills the limit of 10 and counts as one call. With 4 + 4 + 4, two values of the third buffer
    // are kept.
    const Case cases[] = {
        {{4, 4}, 8, 0},         // below the limit of 10
        {{4, 6}, 10, 1},        // exactly reaches it
        {{4, 4, 4}, 10, 1},     // the buffer that crosses it is cut at the limit
        {{4, 4, 4, 4, 4}, 10, 1},  // later buffers are dropped and reported no more
        {{20}, 10, 1},
    };
    for (const auto& c : cases) {
        Captured captured;
        int calls = 0;
        auto f32 = capture_callback(SampleFormat::F32, captured.samples, captured.level, {10, [&] { ++calls; }});
        // Runs on across buffers, so every delivered value is distinct and a gap, repeat or swap
        // shows up. It is raised before use, which makes the first value 0.002 and value i equal
        // to (i + 2) / 1000; the tenth and last one kept is 0.011.
        float next = 1.0f;
        for (std::size_t n : c.buffers) {
            std::vector<float> buffer(n);
            for (float& v : buffer) v = (next += 1.0f) / 1000.0f;
            f32(buffer.data(), n);
        }
        auto kept = captured.samples->get();
        EXPECT_EQ(kept.size(), c.kept);
        EXPECT_EQ(calls, c.calls);
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_FLOAT_EQ(kept[i], (i + 2.0f) / 1000.0f) << i;
    }
    // The level still follows the microphone once the list is full.
    Captured full;
    // The limit of 2 is reached inside the first buffer with no function to report it to, so the
    // callback must cope with an empty one.
    auto f32 = capture_callback(SampleFormat::F32, full.samples, full.level, {2, {}});
    const float loud[] = {0.5f, 0.5f, 0.5f, 0.5f};
    f32(loud, 4);
    f32(loud, 2);
    EXPECT_FLOAT_EQ(full.level->load(), 0.5f);
    EXPECT_EQ(full.samples->get().size(), 2u);
}

TEST(CaptureCallback, FormatsAcceptedAndRefused) {
    {
        Captured c;
        const std::uint16_t u16[] = {0, 65535, 32768};
        capture_callback(SampleFormat::U16, c.samples, c.level)(u16, 3);
        auto s = c.samples->get();
        EXPECT_EQ(s[0], -1.0f);
        EXPECT_EQ(s[1], 1.0f);
        // With 0 at -1 and 65535 at 1, the middle falls at 32767.5, between two codes. No U16
        // value is exact silence, and 32768 comes out slightly above 0.
        EXPECT_NE(s[2], 0.0f);
    }
    {
        Captured c;
        const float f32[] = {1.5f, -2.0f, 0.25f};
        capture_callback(SampleFormat::F32, c.samples, c.level)(f32, 3);
        EXPECT_EQ(c.samples->get(), (std::vector<float>{1.5f, -2.0f, 0.25f})) << "F32 is stored unclamped";
    }
    // A refused format gives back a callback that tests as false, so callers have to check it
    // before they call it.
    for (auto refused :
         {SampleFormat::I8, SampleFormat::I24, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
          SampleFormat::U32, SampleFormat::U64, SampleFormat::F64, SampleFormat::ALaw}) {
        Captured c;
        EXPECT_FALSE(capture_callback(refused, c.samples, c.level))
            << platform::audio_input::format_name(refused);
    }
}

// Release can be repeated and touches neither the samples nor the level, so audio already captured
// is still there for finish.
TEST(ReleaseMic, WithoutStreamDoesNothingAndLogsNothing) {
    testing::LogCapture logs(log::audio());
    AudioRecorder r;
    r.samples->set({0.5f});
    r.level->store(0.25f);
    release_mic(r);
    release_mic(r);
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(r.samples->get(), std::vector<float>{0.5f});
    EXPECT_EQ(r.level->load(), 0.25f) << "the level keeps its last value";
}

TEST(LevelPayload, ShortestRoundTripTextOrNull) {
    struct Case {
        float in;
        const char* out;
    };
    // JSON has no NaN or infinity, so these become null and the payload stays parseable.
    const Case cases[] = {
        {0.0f, "0"},
        {0.0123f, "0.0123"},
        {1.0f, "1"},
        {1e-05f, "1e-05"},
        {0.1f, "0.1"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(level_payload(c.in), c.out);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> any(0.0f, 1.5f);
    for (int i = 0; i < 1000; ++i) {
        float x = any(rng);
        std::string text = level_payload(x);
        float back = 0.0f;
        std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(back, x) << text;
        // Shortest: one significant digit fewer no longer reads back as the same float.
        std::string digits = text.substr(0, text.find('e'));
        // Reduces the text to its significant digits: 0.0123 loses the point and the leading zeros
        // and leaves 123, three digits. The shorter try then prints two, 0.012, which must read
        // back as a different float.
        std::erase(digits, '.');
        digits.erase(0, digits.find_first_not_of('0'));
        // One digit can't be shortened, since %g treats a precision of 0 as 1. The text "0" leaves
        // no digits at all and is skipped as well.
        if (digits.size() > 1) {
            char shorter[400];
            std::snprintf(shorter, sizeof shorter, "%.*g", static_cast<int>(digits.size()) - 1, x);
            EXPECT_NE(std::strtof(shorter, nullptr), x) << text << " could be " << shorter;
        }
        auto parsed = Json::parse(text);
        EXPECT_TRUE(parsed.is_number()) << text;
    }
}

TEST(LevelEmitter, EmitsAtOnceAndEndsWhenItsFlagIsSet) {
    testing::FakeApp app;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto level = std::make_shared<LevelCell>();
    level->store(0.0123f);
    // The thread holds its own copies of the shared pointers, so the flag and the level live as
    // long as the emitter does. The level is stored beforehand because the first event is expected
    // to carry it.
    std::thread emitter(run_level_emitter, app.handle, stop, level);
    ASSERT_TRUE(app.wait_for("audio:level", 3));
    stop->store(true);
    emitter.join();  // ends within one period; a hang here fails the test by timeout
    auto events = app.events_named("audio:level");
    EXPECT_EQ(events.front().payload, "0.0123");
}

// A recorder as capture would leave it: samples in memory, no stream.
AudioRecorder recorded(std::vector<float> samples, std::uint32_t rate, std::uint16_t channels) {
    // No worker is set here, so finish has to encode from the sample list itself; this is the
    // reference the worker tests compare against.
    AudioRecorder r;
    r.samples->set(std::move(samples));
    r.sample_rate = rate;
    r.channels = channels;
    return r;
}

// Interleaved, with the same sine in each channel, so averaging the channels in a downmix leaves
// the amplitude as it was.
std::vector<float> tone(std::size_t frames, std::uint32_t rate, std::uint16_t channels,
                        float amplitude = 0.5f) {
    std::vector<float> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c)
            v[i * channels + c] = amplitude * static_cast<float>(std::sin(i * 2 * M_PI * 440.0 / rate));
    return v;
}

TEST(Finish, WorkedExampleThreeSecondsOf48kStereo) {
    testing::LogCapture logs(log::audio());
    // 144000 frames of two channels are 288000 values, or 3.0 s. Downmixing halves them and going
    // from 48 to 16 kHz leaves a third, 48000 samples.
    auto result = finish(recorded(tone(144000, 48000, 2), 48000, 2));
    ASSERT_TRUE(result.ok()) << result.error;
    auto decoded = testing::decode_flac(result.flac);
    ASSERT_TRUE(decoded.ok && decoded.md5_ok);
    EXPECT_EQ(decoded.samples.size(), 48000u);
    EXPECT_EQ(decoded.sample_rate, 16000u);
    // A sine of amplitude 0.5 has a root mean square of about 0.354; the tolerance leaves room for
    // what resampling does at the ends.
    EXPECT_NEAR(testing::pcm_rms(decoded.samples), 0.5 / std::sqrt(2.0), 0.01);

    EXPECT_TRUE(logs.has("Recording stopped: 288000 samples (3.0s)"));
    EXPECT_TRUE(logs.has("Audio prepared: 2ch 48000Hz → 1ch 16kHz (288000 → 48000 samples)"));
    // The WAV size counts the input before downmixing: 288000 values of 2 bytes plus a 44-byte
    // header. The text stops before the figure that follows, as has() looks for a part of a line.
    std::string flac_line =
        "FLAC encoded: " + std::to_string(result.flac.size()) + " bytes (raw WAV would be ~576044 bytes, ";
    EXPECT_TRUE(logs.has(flac_line)) << flac_line;
}

TEST(Finish, OutcomesPerRecording) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::uint32_t rate;
        std::uint16_t channels;
        const char* error;         // empty: succeeds
        std::size_t flac_samples;  // at 16 kHz
    };
    // The two threshold cases pin the comparison: 0.00499 is silent while exactly 0.005 passes.
    // Frame counts that don't divide evenly round up: 4801 frames at 48 kHz give 1600.3, so 1601
    // samples.
    const Case cases[] = {
        {"nothing captured", {}, 48000, 2, "No audio recorded", 0},
        {"digital silence", std::vector<float>(9600, 0.0f), 48000, 2, "SILENT_RECORDING", 0},
        {"just below the threshold", std::vector<float>(100, 0.00499f), 16000, 1, "SILENT_RECORDING", 0},
        {"exactly at the threshold", std::vector<float>(1, 0.005f), 16000, 1, "", 1},
        {"16 kHz mono untouched", tone(16000, 16000, 1), 16000, 1, "", 16000},
        {"44.1 kHz mono", tone(44100, 44100, 1), 44100, 1, "", 16000},
        {"odd stereo tail", tone(4801, 48000, 2), 48000, 2, "", 1601},
        {"six channels", tone(4800, 48000, 6), 48000, 6, "", 1600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto samples = c.samples;
        if (std::string(c.name) == "odd stereo tail") samples.push_back(0.9f);  // 9603 values
        auto result = finish(recorded(samples, c.rate, c.channels));
        EXPECT_EQ(result.error, c.error);
        // A failed case has no audio to decode; its error text was compared above.
        if (!result.ok()) continue;
        auto decoded = testing::decode_flac(result.flac);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.samples.size(), c.flac_samples);
    }
}

TEST(Finish, SilentRecordingLogsItsLevel) {
    testing::LogCapture logs(log::audio());
    auto result = finish(recorded(std::vector<float>(480, 0.001f), 48000, 1));
    EXPECT_EQ(result.error, "SILENT_RECORDING");
    EXPECT_TRUE(logs.has("Recording was silent (RMS: 0.0010), aborting transcription."));
}

TEST(Finish, ClampsOutOfRangeSamples) {
    // At 16 kHz mono no downmix or resampling alters the values, so the decoded samples show the
    // conversion alone. 1.2 is cut to 1 and gives 32767, -3 is cut to -1 and gives -32767, and 0.5
    // makes 16383.5, which loses its fraction.
    auto result = finish(recorded({1.2f, -1.0000305f, 0.5f, -3.0f}, 16000, 1));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(testing::decode_flac(result.flac).samples,
              (std::vector<std::int32_t>{32767, -32767, 16383, -32767}));
}


// A recorder with a worker, as start leaves it, minus the stream.
AudioRecorder with_worker(std::uint32_t rate, std::uint16_t channels) {
    AudioRecorder r;
    r.sample_rate = rate;
    r.channels = channels;
    // The worker gets the recorder's own sample list, so what a capture callback appends there
    // later reaches it. Rate and channels must be the ones finish will see, or the two would
    // disagree about the same audio.
    r.worker.reset(new EncodeWorker(r.samples, rate, channels));
    return r;
}

struct Finishing {
    Finished finished;
    std::vector<std::string> log;
};

// Takes the recorder over, as finish consumes it. The capture starts just before finish and its
// lines are read before it detaches, so the log holds what was written during this one call.
Finishing finish_logged(AudioRecorder r) {
    testing::LogCapture logs(log::audio());
    Finished f = finish(std::move(r));
    return {std::move(f), logs.lines()};
}

TEST(EncodeWorker, EncodesWhileRecordingAndFinishesLikeTheWholeList) {
    using namespace std::chrono_literals;
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::size_t buffer;  // values per delivered buffer
        float amplitude;
    };
    // The 1001-value buffers hold 166 frames of six channels and 5 values more, so a frame is
    // often split between two deliveries. At amplitude 0.001 the level stays under the silence
    // threshold, and both routes must refuse the recording alike.
    const Case cases[] = {
        {44100, 2, 882, 0.5f},   // 10 ms buffers
        {48000, 6, 1001, 0.3f},  // buffers that cut frames
        {16000, 1, 320, 0.5f},
        {48000, 2, 960, 0.001f},  // silent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz x" + std::to_string(c.channels));
        auto audio = tone(c.rate * 3, c.rate, c.channels, c.amplitude);
        // Adds one value for stereo, three for six channels and none for mono, where a frame can't
        // be cut.
        audio.resize(audio.size() + c.channels / 2, 0.25f);  // ends inside a frame
        AudioRecorder r = with_worker(c.rate, c.channels);
        // Taken while r still owns the worker; r is moved into finish further down, and this
        // reference isn't used after that.
        EncodeWorker& worker = *r.worker;
        auto deliver = capture_callback(SampleFormat::F32, r.samples, r.level);
        std::size_t at = 0;
        // The position lives outside the lambda, so a second call goes on where the first one
        // stopped. The last buffer of a call is shortened to end exactly at the requested value.
        auto deliver_until = [&](std::size_t end) {
            for (std::size_t n; at < end; at += n) {
                n = std::min(c.buffer, end - at);
                deliver(audio.data() + at, n);
            }
        };
        deliver_until(audio.size() * 2 / 3);
        // Two seconds in, the worker has taken everything delivered without being asked.
        EXPECT_TRUE(testing::eventually([&] { return worker.encoded.load() == at; }, 5s));
        // Nothing waits for the worker after this, so finish must see to it that the remaining
        // third is encoded, however far the worker has got.
        deliver_until(audio.size());

        // The first route goes through the worker, the second through the complete list, on
        // identical samples. Errors are compared too, because in the silent case they are the
        // outcome.
        Finishing streamed = finish_logged(std::move(r));
        Finishing whole = finish_logged(recorded(audio, c.rate, c.channels));
        EXPECT_EQ(streamed.finished.error, whole.finished.error);
        // Compared as a plain condition, so a mismatch doesn't make the test framework print both
        // byte arrays.
        EXPECT_TRUE(streamed.finished.flac == whole.finished.flac) << "FLAC bytes differ";
        EXPECT_EQ(streamed.log, whole.log) << "the same lines with the same numbers";
    }
}

TEST(EncodeWorker, NothingRecordedAndRecordersDroppedUnfinished) {
    using namespace std::chrono_literals;
    // A worker that never received a sample must lead to the same error as an empty recording
    // without one.
    EXPECT_EQ(finish(with_worker(48000, 2)).error, "No audio recorded");
    {
        // Dropped while its worker runs (a recording replaced without a stop): the worker ends at
        // once; a hang here fails the test by its timeout.
        AudioRecorder r = with_worker(48000, 2);
        // The scope ends right after the samples are placed, so the recorder's destruction may
        // meet the worker before, during or after its first look at them.
        r.samples->set(tone(48000, 48000, 2));
    }
    {
        // Dropped after its worker had encoded audio: the unfinished FLAC stream is discarded.
        AudioRecorder r = with_worker(48000, 2);
        r.samples->set(tone(48000, 48000, 2));
        // Waiting for all 96000 values makes sure the encoder has taken in audio before the
        // recorder goes, which the block above leaves to timing.
        EXPECT_TRUE(testing::eventually([&] { return r.worker->encoded.load() == 48000u * 2; }, 5s));
    }
}

}  // namespace
}  // namespace velmora_desktop::audio
